// Environment variables and the system error text on Windows.

#include <windows.h>

#include "platform/env.hpp"
#include "platform/errors.hpp"
#include "platform/text.hpp"
#include "sandbox.hpp"

namespace tovarine::platform {
namespace {

TEST(EnvVar, TellsUnsetFromEmpty) {
    testing::EnvGuard env;
    env.unset("TOVARINE_TEST_VAR");
    EXPECT_EQ(env_var("TOVARINE_TEST_VAR"), std::nullopt);
    env.set("TOVARINE_TEST_VAR", "");
    EXPECT_EQ(env_var("TOVARINE_TEST_VAR"), "");
    // Setting the empty value through the Win32 call itself checks that env_var reads what the
    // system holds, not what EnvGuard remembers.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TOVARINE_TEST_VAR", L""));
    EXPECT_EQ(env_var("TOVARINE_TEST_VAR"), "");
    // A 5000-character value must come back whole, not cut short.
    const std::string long_value(5000, 'v');
    env.set("TOVARINE_TEST_VAR", long_value);
    EXPECT_EQ(env_var("TOVARINE_TEST_VAR"), long_value);
    env.set("TOVARINE_TEST_VAR", "C:\\Users\\Zo\xC3\xAB");
    EXPECT_EQ(env_var("tovarine_test_var"), "C:\\Users\\Zo\xC3\xAB");  // names ignore case here
}

TEST(EnvVar, KeepsUnpairedSurrogates) {
    testing::EnvGuard env;
    env.set("TOVARINE_TEST_VAR", "x");
    const wchar_t value[] = {L'C', L':', L'\\', 0xD800, L'z', 0};
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TOVARINE_TEST_VAR", value));
    const auto read = env_var("TOVARINE_TEST_VAR");
    ASSERT_TRUE(read);
    // The lone surrogate 0xD800 keeps its own three bytes instead of being replaced, so the value
    // is not valid UTF-8 and is_unicode reports false.
    EXPECT_EQ(*read, "C:\\\xED\xA0\x80z");
    EXPECT_FALSE(is_unicode(*read));
    // display_text changes only the surrogate's three bytes, and the characters around it stay as
    // they were.
    EXPECT_EQ(display_text(*read), "C:\\\xEF\xBF\xBDz");
}

TEST(SystemErrorText, IsOneLineWithTheCode) {
    const std::string text = system_error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(testing::has_os_error_form(text)) << text;
    EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
    EXPECT_TRUE(testing::has_os_error_form(system_error_text(5))) << system_error_text(5);
    EXPECT_FALSE(::DeleteFileW(L"C:\\no\\such\\file"));
    // The last error is read straight after the failing call; the folder in the path is missing,
    // so the code is path-not-found rather than file-not-found.
    EXPECT_EQ(last_os_error(), ERROR_PATH_NOT_FOUND);
    // 0x7FFFFF01 is 2147483393 in decimal, so a large code is printed in full as unsigned decimal.
    EXPECT_TRUE(system_error_text(0x7FFFFF01).ends_with(" (os error 2147483393)"));
}

}  // namespace
}  // namespace tovarine::platform
