#pragma once
// Shared pieces for the shell's tests: an in-memory page store, a grant like the one a program
// compiles in, and an application built on the screenless backend.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "webshell/app.hpp"
#include "webshell/testing.hpp"

namespace webshell::test {

// Pages kept as they are (no compression), keyed by page path.
class MemoryAssets : public AssetSource {
  public:
    std::map<std::string, std::string> files;
    std::vector<ScriptHash> hashes;
    int setups = 0;
    std::vector<std::string>* order = nullptr;  // gets "assets:setup"

    void setup(Application&) override;
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
    std::vector<AssetEntry> iterate() const override;
    std::vector<ScriptHash> script_hashes(std::string_view path) const override;
};

// Local pages in window "main" may call these keys; nothing else.
Authority main_window_authority(const std::vector<std::string>& keys);
// The keys the usual page needs: window minimize/close/start_dragging/show, event
// listen/unlisten/emit.
std::vector<std::string> usual_keys();

WindowSpec hidden_window(std::string label);

// An application on the fake backend. `fake` stays valid while `app` lives.
struct TestApp {
    std::optional<Application> app;
    testing::FakeBackend* fake = nullptr;
    MemoryAssets* assets = nullptr;
};

struct TestAppOptions {
    std::vector<WindowSpec> windows{hidden_window("main")};
    std::vector<std::string> granted = usual_keys();
    SetupHook hook;  // none: the builder's default
    CommandHandler handler;
    std::vector<Plugin> plugins;
};

TestApp make_app(TestAppOptions options = {});

// A bridge message as the page bridge sends it.
std::string message(std::string_view command,
                    const nlohmann::json& args = nlohmann::json::object());

}  // namespace webshell::test
