// The openers on Linux: both hand their argument to xdg-open, here the recording stand-in on PATH.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/openers.hpp"
#include "programs.hpp"
#include "sandbox.hpp"

namespace tovarine::engine {
namespace {

// Fixture for the opener tests. SetUp copies the recorder program into temp/bin under the name
// xdg-open, and puts temp/empty ahead of bin on PATH. `opened` runs one opener and reads back what
// that program recorded.
class Openers : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string bin = temp / "bin";
        ASSERT_TRUE(platform::create_folders(bin));
        testing::copy_program(testing::recorder_program(), bin + "/xdg-open");
        // StartErrors later sets PATH to temp/empty alone, which is how it gets "program not
        // found".
        env.set("PATH", temp / "empty" + ":" + bin);
        // Unset so that every test starts with the same recorder settings, whatever the outer
        // environment holds.
        env.unset("TOVARINE_RECORD_EXIT");
        env.unset("TOVARINE_RECORD_SIGNAL");
    }

    // Runs the opener with a record file of its own and answers what the stand-in got.
    std::vector<std::string> opened(const std::function<Result<void>()>& open) {
        // The counter gives each call its own file, record-1 then record-2 and so on. A repeated
        // open is therefore checked against fresh bytes, not the earlier run's.
        const std::string record = temp / ("record-" + std::to_string(++count));
        env.set("TOVARINE_RECORD_FILE", record);
        auto started = open();
        EXPECT_TRUE(started.has_value()) << started.error();
        // The opener only starts the program, so this waits for the record to appear. An empty
        // text is used if it never does.
        auto bytes = testing::wait_for_file(record);
        EXPECT_TRUE(bytes.has_value()) << "the opener's program never started";
        return testing::recorded_arguments(bytes.value_or(""));
    }

    testing::TempFolder temp;
    testing::EnvGuard env;
    int count = 0;
};

TEST_F(Openers, HandTheirArgumentToXdgOpenUnchanged) {
    // A path with spaces must arrive as one argument.
    const std::string notices = temp / "my files/Tovarine Setup THIRD_PARTY_NOTICES.txt";
    EXPECT_EQ(opened([&] { return open_in_notepad(notices); }),
              (std::vector<std::string>{"xdg-open", notices}));
    // The quote, backslash and space must reach the program unchanged, with no added quoting.
    const std::string link = "https://tovarine.example/help?q=a b\"c\\";
    EXPECT_EQ(opened([&] { return open_in_browser(link); }),
              (std::vector<std::string>{"xdg-open", link}));
    // The same link twice starts two programs.
    EXPECT_EQ(opened([&] { return open_in_browser(link); }),
              (std::vector<std::string>{"xdg-open", link}));
}

TEST_F(Openers, StartErrors) {
    // The length 11 keeps the embedded NUL in the text, where a C string would end at it.
    auto nul = open_in_browser(std::string("https://a\0b", 11));
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error(), "nul byte found in provided data");

    env.set("PATH", temp / "empty");
    for (auto r : {open_in_browser("https://tovarine.example/"), open_in_notepad("/tmp/x.txt")}) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "program not found");
    }
}

}  // namespace
}  // namespace tovarine::engine
