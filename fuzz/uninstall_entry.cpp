// The Linux stand-in of the uninstall key: the input is the product's entry file. The product
// lookup reads it as the program does; then every value read is written back through the store's
// own writer and must read the same.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/product.hpp"
#include "fuzz_support.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/registry.hpp"

namespace engine = tovarine::engine;
namespace platform = tovarine::platform;
using tovarine::fuzz::check;

namespace {

std::string entry_path;
std::string temp_root;

void remove_temp_root() {
    const std::string command = "rm -rf '" + temp_root + "'";
    (void)std::system(command.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The store lives in a folder of the run's own, never the user's.
    char name[] = "/tmp/tovarine-fuzz-uninstall-XXXXXX";
    if (!::mkdtemp(name)) {
        std::perror("mkdtemp");
        std::abort();
    }
    temp_root = name;
    std::atexit(remove_temp_root);
    ::setenv("XDG_CONFIG_HOME", temp_root.c_str(), 1);
    ::setenv("HOME", temp_root.c_str(), 1);
    if (!platform::create_folders(platform::uninstall_store_folder())) std::abort();
    entry_path =
        platform::posix_path::join(platform::uninstall_store_folder(), "tovarine brell.json");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!platform::write_file(entry_path, tovarine::fuzz::text_of(data, size))) std::abort();

    (void)engine::find_installed(engine::product_display_name, engine::product_program_name);

    const auto key = platform::UninstallKey::open(engine::product_display_name);
    if (!key) return 0;
    static constexpr std::string_view names[] = {"InstallLocation", "DisplayVersion",
                                                 "installlocation", "DisplayName"};
    for (const std::string_view name : names) {
        const auto value = key->value(name);
        if (!value) continue;
        (void)platform::reg_value_text(*value);
        if (!platform::write_uninstall_value(engine::product_display_name, name, *value)) continue;
        const auto again = key->value(name);
        check(again.has_value() && again->type == value->type && again->data == value->data,
              "a value written back reads the same");
    }
    return 0;
}
