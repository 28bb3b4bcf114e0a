// Calls, answers and the shell's own texts about them.

#include "webshell/invoke.hpp"

#include <utility>

#include "core.hpp"

namespace webshell {

namespace {

// Wraps text in double quotes as it stands, without escaping, so the name open is shown as "open"
// in the shell's texts.
std::string in_quotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Serialises a value for the page. Text that is not valid UTF-8 is replaced rather than refused,
// so an answer always reaches the page.
template <class J>
std::string to_json_text(const J& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Names a value's kind for argument_type_text; kinds not listed, the number kinds among them, fall
// to the default and read as "a number".
std::string kind_of(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::string:
            return "a text";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        case Json::value_t::binary:
            return "binary data";
        default:
            return "a number";
    }
}

}  // namespace

namespace detail {

void ReplySink::send(bool ok, std::string json_text) {
    // The exchange lets only the first send through, even across threads: a resolve after a
    // reject, or the destructor's answer after a resolve, is dropped.
    if (answered_.exchange(true)) return;
    deliver(ok, std::move(json_text));
}

// json_text is inserted as it is and must already be JSON, while document is encoded as a JSON
// string; ok with "42" and no document gives {"ok":true,"value":42}.
std::string reply_envelope(bool ok, const std::string& json_text, const std::string& document) {
    std::string envelope =
        std::string(ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":") + json_text;
    if (!document.empty()) envelope += ",\"doc\":" + Json(document).dump();
    return envelope + "}";
}

}  // namespace detail

std::string not_found_text(std::string_view command) {
    return "Command " + in_quotes(command) + " was not found.";
}

std::string missing_argument_text(std::string_view command, std::string_view argument) {
    return "Argument " + in_quotes(argument) + " of command " + in_quotes(command) + " is missing.";
}

std::string argument_type_text(std::string_view command, std::string_view argument,
                               std::string_view expected, const Json& got) {
    return "Argument " + in_quotes(argument) + " of command " + in_quotes(command) + " must be " +
           std::string(expected) + ", not " + kind_of(got) + ".";
}

// Used when a call carried raw bytes: lookup fails with this text for every argument name.
std::string raw_arguments_text(std::string_view command, std::string_view argument) {
    return "Argument " + in_quotes(argument) + " of command " + in_quotes(command) +
           " cannot be read: the call carried raw bytes, not JSON.";
}

// Responder --------------------------------------------------------------------------------------

Responder::Responder(std::shared_ptr<detail::ReplySink> sink) : sink_(std::move(sink)) {}
// The moved-from Responder is left with no sink, so its destructor sends no answer.
Responder::Responder(Responder&& other) noexcept : sink_(std::move(other.sink_)) {}
// A Responder being overwritten first answers its own unanswered call with the destructor's
// failure text, so that call's promise still settles.
Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (sink_ && !sink_->answered()) {
            sink_->send(false, to_json_text(Json("Command " + in_quotes(sink_->command()) +
                                                 " ended without an answer.")));
        }
        sink_ = std::move(other.sink_);
    }
    return *this;
}

Responder::~Responder() {
    // A call whose work was dropped still gets an answer, so the page's promise settles.
    if (sink_ && !sink_->answered()) {
        sink_->send(false, to_json_text(Json("Command " + in_quotes(sink_->command()) +
                                             " ended without an answer.")));
    }
}

// A Responder with no sink, as after a move, ignores resolve and reject.
void Responder::resolve(const Json& value) {
    if (sink_) sink_->send(true, to_json_text(value));
}
void Responder::resolve(const nlohmann::ordered_json& value) {
    if (sink_) sink_->send(true, to_json_text(value));
}
void Responder::resolve_json_text(std::string json_text) {
    if (sink_) sink_->send(true, std::move(json_text));
}
void Responder::reject(std::string_view text) {
    if (sink_) sink_->send(false, to_json_text(Json(std::string(text))));
}
void Responder::reject_value(const Json& value) {
    if (sink_) sink_->send(false, to_json_text(value));
}
// Having no sink counts as answered, since there is no call left to answer.
bool Responder::answered() const {
    return !sink_ || sink_->answered();
}

// Invocation -------------------------------------------------------------------------------------

Invocation::Invocation(std::string command, Json args, AppHandle app, Webview webview,
                       Responder responder)
    : command_(std::move(command)),
      args_(args.is_object() ? std::move(args) : Json::object()),
      app_(std::move(app)),
      webview_(std::move(webview)),
      responder_(std::move(responder)) {}

// A raw call keeps its bytes and an empty argument object; every named lookup then fails with
// raw_arguments_text.
Invocation::Invocation(std::string command, std::vector<std::uint8_t> raw, AppHandle app,
                       Webview webview, Responder responder)
    : command_(std::move(command)),
      args_(Json::object()),
      raw_(std::move(raw)),
      app_(std::move(app)),
      webview_(std::move(webview)),
      responder_(std::move(responder)) {}

// Strips the plugin prefix up to the first bar: "plugin:fs|read" gives "read", "greet" stays
// "greet", and "plugin:fs" with no bar gives an empty view; the view points into command_.
std::string_view Invocation::plugin_command() const {
    std::string_view key = command_;
    if (!key.starts_with("plugin:")) return key;
    auto bar = key.find('|');
    return bar == std::string_view::npos ? std::string_view{} : key.substr(bar + 1);
}

// Empty for a JSON call; otherwise a view of the stored bytes that stays valid while the
// Invocation lives.
std::span<const std::uint8_t> Invocation::raw_args() const {
    if (!raw_) return {};
    return *raw_;
}

// A present null counts as missing: a required argument then fails, and an optional one yields
// nullptr as success, which the optional overloads turn into an empty optional.
tovarine::Result<const Json*> Invocation::lookup(std::string_view name, bool required) const {
    if (raw_) return tovarine::fail(raw_arguments_text(command_, name));
    auto found = args_.find(std::string(name));
    if (found == args_.end() || found->is_null()) {
        if (required) return tovarine::fail(missing_argument_text(command_, name));
        return nullptr;
    }
    return &*found;
}

template <>
tovarine::Result<std::string> Invocation::arg<std::string>(std::string_view name) const {
    auto value = lookup(name, true);
    if (!value) return tovarine::fail(value.error());
    if (!(*value)->is_string())
        return tovarine::fail(argument_type_text(command_, name, "a text", **value));
    return (*value)->get<std::string>();
}

template <>
tovarine::Result<std::optional<std::string>> Invocation::arg<std::optional<std::string>>(
    std::string_view name) const {
    auto value = lookup(name, false);
    if (!value) return tovarine::fail(value.error());
    // Absent and null both give an empty optional; any other value that is not a text fails.
    if (*value == nullptr) return std::optional<std::string>{};
    if (!(*value)->is_string())
        return tovarine::fail(argument_type_text(command_, name, "a text or null", **value));
    return std::optional<std::string>((*value)->get<std::string>());
}

template <>
tovarine::Result<bool> Invocation::arg<bool>(std::string_view name) const {
    auto value = lookup(name, true);
    if (!value) return tovarine::fail(value.error());
    if (!(*value)->is_boolean())
        return tovarine::fail(argument_type_text(command_, name, "a boolean", **value));
    return (*value)->get<bool>();
}

template <>
tovarine::Result<std::int64_t> Invocation::arg<std::int64_t>(std::string_view name) const {
    auto value = lookup(name, true);
    if (!value) return tovarine::fail(value.error());
    const Json& v = **value;
    // Integers stored unsigned are accepted only up to INT64_MAX, so 9223372036854775808 fails; a
    // float such as 3.0 is not an integer and fails as well.
    if (v.is_number_integer() &&
        (v.is_number_unsigned() ? v.get<std::uint64_t>() <= INT64_MAX : true)) {
        return v.get<std::int64_t>();
    }
    return tovarine::fail(argument_type_text(command_, name, "a whole number", v));
}

template <>
tovarine::Result<std::uint64_t> Invocation::arg<std::uint64_t>(std::string_view name) const {
    auto value = lookup(name, true);
    if (!value) return tovarine::fail(value.error());
    const Json& v = **value;
    // Unsigned values pass as they are; signed ones pass only when not negative, so -1 fails.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return tovarine::fail(argument_type_text(command_, name, "a whole number of at least 0", v));
}

template <>
tovarine::Result<double> Invocation::arg<double>(std::string_view name) const {
    auto value = lookup(name, true);
    if (!value) return tovarine::fail(value.error());
    // Every number kind is accepted and converted, integers included, so 7 gives 7.0.
    if (!(*value)->is_number())
        return tovarine::fail(argument_type_text(command_, name, "a number", **value));
    return (*value)->get<double>();
}

template <>
tovarine::Result<Json> Invocation::arg<Json>(std::string_view name) const {
    // Any value is accepted, but because null counts as missing, a null passed for a required
    // argument fails here.
    auto value = lookup(name, true);
    if (!value) return tovarine::fail(value.error());
    return **value;
}

template <>
tovarine::Result<std::optional<Json>> Invocation::arg<std::optional<Json>>(
    std::string_view name) const {
    auto value = lookup(name, false);
    if (!value) return tovarine::fail(value.error());
    // Any value other than null is copied into the optional, whatever its kind.
    if (*value == nullptr) return std::optional<Json>{};
    return std::optional<Json>(**value);
}

}  // namespace webshell
