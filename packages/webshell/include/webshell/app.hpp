#pragma once
// The application builder and the running application.
//
//   webshell::Builder builder;                  // the shell's defaults
//   builder.set_setup_hook(my_hook);            // the start-up hook slot holds at most one hook
//   builder.add_plugin(webshell::dialog::plugin());
//   builder.set_command_handler(my_handler);    // the program's own commands
//   auto app = builder.build(std::move(context));
//   if (!app) { ...app.error()... }
//   app->run();                                 // never returns
//
// When the event loop starts, the shell creates every configured window marked `create`, in
// order, runs the page store's set-up, takes the hook out of its slot and calls it once. A window
// that cannot be made, or a hook that answers an error, ends the process with exit code 101.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "webshell/acl.hpp"
#include "webshell/assets.hpp"
#include "webshell/config.hpp"
#include "webshell/handles.hpp"
#include "webshell/invoke.hpp"

namespace webshell {

class Application;
class Backend;

// The exit code of a failed start-up.
inline constexpr int startup_failure_exit_code = 101;

// The async runtime as the shell uses it: it answers page requests as tasks on it and hands program
// tasks to it. Implementations run tasks on worker threads and must accept them from any thread.
class Executor {
  public:
    virtual ~Executor() = default;
    virtual void spawn(std::function<void()> task) = 0;
};

// A small pool of worker threads, started on the first task: the builder's default. A program
// with an async runtime of its own hands that to the builder instead.
std::shared_ptr<Executor> make_thread_pool(unsigned threads = 4);

// The start-up hook: success, or an error that ends the process with exit code 101.
using SetupHook = std::function<tovarine::Result<void>(Application& app)>;

// A plugin: a name, a script run in every page before the page's own, a handler for its commands
// ("plugin:<name>|<command>"), and a set-up step run when the application is built.
struct Plugin {
    std::string name;
    std::string page_script;
    CommandHandler commands;
    std::function<tovarine::Result<void>(Application& app)> setup;
};

// Plugin names the shell keeps for its own built-in commands.
bool is_reserved_plugin_name(std::string_view name);

// What the application is built from.
struct Context {
    ShellConfig config;
    std::optional<Image> default_window_icon;
    Authority authority;
    std::unique_ptr<AssetSource> assets;
};

class Builder {
  public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    // Puts `hook` in the start-up hook slot, dropping the hook that was there (the default hook
    // does nothing and succeeds).
    Builder& set_setup_hook(SetupHook hook);
    // Adds a plugin; one added earlier under the same name is replaced.
    Builder& add_plugin(Plugin plugin);
    // The handler of every call that is not one of the shell's own or a plugin's.
    Builder& set_command_handler(CommandHandler handler);
    // The async runtime (default: make_thread_pool()).
    Builder& set_executor(std::shared_ptr<Executor> executor);
    // The platform backend (default: the platform's own, where the build has one).
    Builder& set_backend(std::unique_ptr<Backend> backend);

    // Builds the application: makes the event loop (on the process's main thread only) and runs
    // the plugins' set-up steps. An error carries a printable description.
    tovarine::Result<Application> build(Context context);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

class Application : public AppHandle {
  public:
    Application(Application&&) noexcept = default;
    Application& operator=(Application&&) noexcept = default;
    ~Application();

    // Runs the event loop on the calling thread and ends the process with the loop's exit code.
    [[noreturn]] void run();
    // The same, but answers the exit code instead of ending the process (tests).
    int run_until_exit();

    AppHandle handle() const { return AppHandle(core_); }

  private:
    friend class Builder;
    explicit Application(std::shared_ptr<detail::Core> core);
};

}  // namespace webshell
