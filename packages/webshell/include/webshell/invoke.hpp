#pragma once
// A call of a command from a page: its name, its arguments, the caller, and the means to answer it.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "webshell/handles.hpp"

namespace webshell {

using Json = nlohmann::json;

namespace detail {
class ReplySink;
}

// The one answer of a call. Move it to whatever thread finishes the work; answering is safe from
// any thread. The first answer counts; later ones are dropped. A responder destroyed without
// answering rejects the call with the shell's text for an abandoned call.
class Responder {
  public:
    Responder() = default;
    explicit Responder(std::shared_ptr<detail::ReplySink> sink);
    Responder(Responder&&) noexcept;
    Responder& operator=(Responder&&) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void resolve(const Json& value);
    void resolve(const nlohmann::ordered_json& value);
    void resolve(std::nullptr_t) { resolve(Json(nullptr)); }
    void resolve(const char* text) { resolve(Json(text)); }
    // A reply already written as JSON text (kept as it is).
    void resolve_json_text(std::string json_text);
    // Rejects with a JSON string: the text as the page receives it.
    void reject(std::string_view text);
    // Rejects with any JSON value.
    void reject_value(const Json& value);
    bool answered() const;

  private:
    std::shared_ptr<detail::ReplySink> sink_;
};

// The shell's own texts.
// "Command \"<command>\" was not found."
std::string not_found_text(std::string_view command);
// Argument errors; each names the argument and the command.
std::string missing_argument_text(std::string_view command, std::string_view argument);
std::string argument_type_text(std::string_view command, std::string_view argument,
                               std::string_view expected, const Json& got);
std::string raw_arguments_text(std::string_view command, std::string_view argument);

class Invocation {
  public:
    Invocation(std::string command, Json args, AppHandle app, Webview webview, Responder responder);
    // A call whose arguments came as raw bytes instead of JSON.
    Invocation(std::string command, std::vector<std::uint8_t> raw, AppHandle app, Webview webview,
               Responder responder);

    // The key as the page sent it: a program command ("places") or "plugin:<plugin>|<command>".
    const std::string& command() const { return command_; }
    // For a plugin's command, the part after "|"; for a program command, the whole name.
    std::string_view plugin_command() const;
    // The arguments object (an empty object when none came or they came as raw bytes).
    const Json& args() const { return args_; }
    bool has_raw_args() const { return raw_.has_value(); }
    std::span<const std::uint8_t> raw_args() const;

    AppHandle& app() { return app_; }
    const Webview& webview() const { return webview_; }

    // Typed access to one argument. Failures are the shell's argument error texts. A null value
    // counts as missing for required types and as none for optional ones.
    template <class T>
    tovarine::Result<T> arg(std::string_view name) const;

    // Answers (see Responder).
    void resolve(const Json& value) { responder_.resolve(value); }
    void resolve(const nlohmann::ordered_json& value) { responder_.resolve(value); }
    void resolve(std::nullptr_t) { responder_.resolve(nullptr); }
    void resolve(const char* text) { responder_.resolve(text); }
    void resolve_json_text(std::string json_text) {
        responder_.resolve_json_text(std::move(json_text));
    }
    void reject(std::string_view text) { responder_.reject(text); }
    // Takes the answer over, for a task that answers later.
    Responder take_responder() { return std::move(responder_); }

  private:
    tovarine::Result<const Json*> lookup(std::string_view name, bool required) const;

    std::string command_;
    Json args_;
    std::optional<std::vector<std::uint8_t>> raw_;
    AppHandle app_;
    Webview webview_;
    Responder responder_;
};

template <>
tovarine::Result<std::string> Invocation::arg<std::string>(std::string_view name) const;
template <>
tovarine::Result<std::optional<std::string>> Invocation::arg<std::optional<std::string>>(
    std::string_view name) const;
template <>
tovarine::Result<bool> Invocation::arg<bool>(std::string_view name) const;
template <>
tovarine::Result<std::int64_t> Invocation::arg<std::int64_t>(std::string_view name) const;
template <>
tovarine::Result<std::uint64_t> Invocation::arg<std::uint64_t>(std::string_view name) const;
template <>
tovarine::Result<double> Invocation::arg<double>(std::string_view name) const;
template <>
tovarine::Result<Json> Invocation::arg<Json>(std::string_view name) const;
template <>
tovarine::Result<std::optional<Json>> Invocation::arg<std::optional<Json>>(
    std::string_view name) const;

// A command handler: answers the call (now, or later through take_responder()) and says whether it
// took the call. A call that no handler takes is answered with not_found_text().
using CommandHandler = std::function<bool(Invocation& call)>;

}  // namespace webshell
