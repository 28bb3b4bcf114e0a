// The Windows command line (a string function, the same on every host) and the Linux program
// search. Starting and waiting are tested with the installer run and the openers of the engine.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/process.hpp"
#include "sandbox.hpp"

namespace tovarine::platform {
namespace {

// The cases follow the rules that CommandLineToArgvW reverses. An argument is quoted here only
// when it is empty or holds a space or tab. Each quote gets a backslash. Backslashes are doubled
// only where a quote follows them: the escaped quote, or the closing quote added around the
// argument.
TEST(WindowsCommandLine, QuotesWhatCommandLineToArgvWUndoes) {
    struct Case {
        std::string arg, written;
    };
    const Case cases[] = {
        {"/S", "/S"},
        {"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
        {"https://example.com/help?q=1", "https://example.com/help?q=1"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"a\"b", "a\\\"b"},
        {"a\\\"b", "a\\\\\\\"b"},                // a\"b: the backslash doubled, the quote escaped
        {"a\\\\\"b", "a\\\\\\\\\\\"b"},          // a\\"b
        {"C:\\dir\\", "C:\\dir\\"},              // backslashes before no quote stay as they are
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // ...except before the closing quote
        {"C:\\my dir\\\\", "\"C:\\my dir\\\\\\\\\""},
        {"https://example.com/a b\"c", "\"https://example.com/a b\\\"c\""},
        {"\\\\server\\share", "\\\\server\\share"},
        {"\u00e9t\u00e9 \u65e5\u672c", "\"\u00e9t\u00e9 \u65e5\u672c\""},
    };
    for (const auto& c : cases) {
        // The second constructor argument, not the path, becomes the quoted first word of the
        // line. Each case adds exactly one argument through arg(), so the expected text is that
        // name, a space, then the written form.
        auto line = windows_command_line(Command("C:\\Windows\\notepad.exe", "notepad").arg(c.arg));
        // The streamed argument names the failing case. The test stops at the first case that
        // yields no line, because dereferencing it below would be invalid.
        ASSERT_TRUE(line.has_value()) << c.arg;
        EXPECT_EQ(*line, "\"notepad\" " + c.written) << c.arg;
    }
}

// The program name is quoted even without a space in it. raw_arg text is appended exactly as
// given, so its spaces, quotes and trailing backslash reach the line with no quoting or escaping.
TEST(WindowsCommandLine, NameAlwaysQuotedRawArgumentsVerbatim) {
    EXPECT_EQ(windows_command_line(Command("C:\\Temp\\setup.exe")).value(),
              "\"C:\\Temp\\setup.exe\"");
    EXPECT_EQ(windows_command_line(Command("C:\\Temp dir\\brell-1.0.0-setup.exe")
                                       .arg("/S")
                                       .raw_arg("/D=C:\\My Apps\\Tovarine \"Brell\\"))
                  .value(),
              "\"C:\\Temp dir\\brell-1.0.0-setup.exe\" /S /D=C:\\My Apps\\Tovarine \"Brell\\");
    // Arguments are joined by single spaces, and an empty raw argument adds nothing of its own. So
    // x, the empty raw argument and y give "x" + " " + "" + " " + "y", which is two spaces between
    // x and y.
    EXPECT_EQ(
        windows_command_line(Command("rundll32.exe", "rundll32").arg("x").raw_arg("").arg("y"))
            .value(),
        "\"rundll32\" x  y");
}

// A NUL makes the call fail with the same error text wherever it appears: in a quoted or raw
// argument, after a valid argument, in the program path, or in the name written first.
TEST(WindowsCommandLine, RefusesNulAnywhere) {
    // The explicit length of 3 is needed. Built from the character pointer alone, the string would
    // end at the NUL and hold only "a".
    const std::string nul("a\0b", 3);
    const Command commands[] = {
        Command("p").arg(nul), Command("p").raw_arg(nul), Command("p").arg("ok").arg(nul),
        Command(nul),          Command("p", nul),
    };
    for (const auto& c : commands) {
        auto line = windows_command_line(c);
        ASSERT_FALSE(line.has_value());
        EXPECT_EQ(line.error(), "nul byte found in provided data");
    }
}

#ifndef _WIN32

class FindProgram : public ::testing::Test {
  protected:
    // Creates the folder, writes a one-line shell script into it and sets the given mode, then
    // returns the script's full path. Failures are recorded with EXPECT, so the test goes on after
    // a failed step.
    std::string make(const std::string& folder, const std::string& name, mode_t mode) {
        EXPECT_TRUE(create_folders(folder));
        const std::string file = posix_path::join(folder, name);
        EXPECT_TRUE(write_file(file, "#!/bin/sh\n"));
        EXPECT_EQ(::chmod(file.c_str(), mode), 0);
        return file;
    }
    testing::TempFolder temp;
    testing::EnvGuard env;
};

// PATH lists, in order: a file without execute permission, a folder carrying the program's name,
// an empty entry, the executable in c, and a second executable in d. The search must pass over the
// first three and stop at c, never reaching d.
TEST_F(FindProgram, SearchesPathInOrderForAnExecutableFile) {
    const std::string a = temp / "a", b = temp / "b", c = temp / "c";
    make(a, "tovarine-probe", 0644);                                     // not executable
    ASSERT_TRUE(create_folders(posix_path::join(b, "tovarine-probe")));  // a folder
    const std::string found = make(c, "tovarine-probe", 0755);
    const std::string later = make(temp / "d", "tovarine-probe", 0755);
    env.set("PATH", a + ":" + b + "::" + c + ":" + (temp / "d"));
    EXPECT_EQ(find_program("tovarine-probe").value(), found);
}

// Executables wait both in the temporary folder itself and in its bin folder, and the current
// folder is set to the temporary folder. Any empty, dot or relative PATH entry would therefore
// lead to one of them if it were followed.
TEST_F(FindProgram, NeverTheCurrentFolder) {
    make(temp.path(), "tovarine-probe", 0755);
    make(temp / "bin", "tovarine-probe", 0755);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(temp.path());
    // Relative entries are found from the current folder, so they are skipped too.
    for (const std::string& path :
         {std::string(), std::string(":"), temp / "none", std::string("."), std::string("./"),
          std::string("bin"), std::string("./bin:.:" + (temp / "none"))}) {
        env.set("PATH", path);
        auto found = find_program("tovarine-probe");
        ASSERT_FALSE(found.has_value()) << path;
        EXPECT_EQ(found.error(), "program not found");
    }
    // With PATH unset, the search still finds nothing, even though the current folder holds an
    // executable of that name.
    env.unset("PATH");
    EXPECT_EQ(find_program("tovarine-probe").error(), "program not found");
    std::filesystem::current_path(cwd);
}

#endif

}  // namespace
}  // namespace tovarine::platform
