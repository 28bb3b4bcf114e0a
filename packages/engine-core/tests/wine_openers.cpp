// The openers through CreateProcessW: recording stand-ins named notepad.exe and rundll32.exe in
// this program's own folder come before the system's, and record the command line they get.

#include <windows.h>

#include "engine/openers.hpp"
#include "platform/wide.hpp"
#include "programs.hpp"
#include "sandbox.hpp"

namespace tovarine::engine {
namespace {

std::string own_folder() {
    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return platform::from_wide(self.substr(0, self.find_last_of(L"\\/")));
}

class Openers : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& copy : copies) testing::copy_program(testing::recorder_program(), copy);
        env.unset("TOVARINE_RECORD_EXIT");
    }
    void TearDown() override {
        // The stand-ins may still be running for a moment; a copy left behind is replaced next
        // time.
        for (const auto& copy : copies) (void)platform::remove_file(copy);
    }

    // Runs the opener with a record file of its own and answers the command line the started
    // program got.
    template <class Open>
    std::string opened(Open open) {
        const std::string record = temp / ("record-" + std::to_string(++count) + ".txt");
        env.set("TOVARINE_RECORD_FILE", record);
        auto started = open();
        EXPECT_TRUE(started.has_value()) << started.error();
        auto line = testing::wait_for_file(record);
        EXPECT_TRUE(line.has_value()) << "the stand-in never started";
        return line.value_or("");
    }

    testing::TempFolder temp;
    testing::EnvGuard env;
    const std::string copies[2] = {platform::windows_path::join(own_folder(), "notepad.exe"),
                                   platform::windows_path::join(own_folder(), "rundll32.exe")};
    int count = 0;
};

TEST_F(Openers, NotepadGetsThePathAsOneArgument) {
    const std::string notices = temp / "my files\\Tovarine Setup THIRD_PARTY_NOTICES.txt";
    EXPECT_EQ(opened([&] { return open_in_notepad(notices); }), "\"notepad\" \"" + notices + "\"");
    EXPECT_EQ(opened([&] { return open_in_notepad("C:\\notices.txt"); }),
              "\"notepad\" C:\\notices.txt");
}

TEST_F(Openers, BrowserLinksAreQuotedForCommandLineToArgvW) {
    EXPECT_EQ(opened([] { return open_in_browser("https://tovarine.example/help"); }),
              "\"rundll32\" url.dll,FileProtocolHandler https://tovarine.example/help");
    EXPECT_EQ(opened([] { return open_in_browser("https://tovarine.example/a b\"c\\"); }),
              "\"rundll32\" url.dll,FileProtocolHandler \"https://tovarine.example/a b\\\"c\\\\\"");
    // The same link twice starts the program twice.
    EXPECT_EQ(opened([] { return open_in_browser("https://tovarine.example/help"); }),
              "\"rundll32\" url.dll,FileProtocolHandler https://tovarine.example/help");
}

TEST_F(Openers, NulIsRefusedBeforeAnythingStarts) {
    const std::string record = temp / "record.txt";
    env.set("TOVARINE_RECORD_FILE", record);
    for (auto r : {open_in_browser(std::string("https://a\0b", 11)),
                   open_in_notepad(std::string("C:\\a\0b", 6))}) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "nul byte found in provided data");
    }
    EXPECT_FALSE(platform::is_file(record));
}

}  // namespace
}  // namespace tovarine::engine
