// The Windows and the "/" path rules as string functions.

#include <gtest/gtest.h>

#include "platform/paths.hpp"

namespace tovarine::platform {
namespace {

TEST(WindowsPath, Join) {
    struct Case {
        std::string base, name, out;
    };
    const Case cases[] = {
        {"", ".tovarine", ".tovarine"},
        {".", ".tovarine", ".\\.tovarine"},
        {"C:\\Users\\zoe", ".tovarine", "C:\\Users\\zoe\\.tovarine"},
        {"C:\\Users\\zoe\\", ".tovarine", "C:\\Users\\zoe\\.tovarine"},
        {"C:/Users/zoe/", "x", "C:/Users/zoe/x"},
        {"C:", "x", "C:x"},
        {"c:", "x", "c:x"},
        {"C:\\", "Apps", "C:\\Apps"},
        {"\\\\server\\share", "x", "\\\\server\\share\\x"},
        {"1:", "x", "1:\\x"},  // not a drive
    };
    for (const Case& c : cases) EXPECT_EQ(windows_path::join(c.base, c.name), c.out) << c.base;
}

TEST(WindowsPath, Absolute) {
    const char* absolute[] = {
        "D:\\Tovarine",
        "D:/Tovarine",
        "d:\\",
        "Z:/",
        "\\\\server\\share",
        "\\\\server\\share\\dir",
        "\\\\server/share",
        "\\\\.\\PhysicalDrive0",
        "\\\\?\\C:\\x",
        "\\\\?\\UNC\\server\\share",
        "\\\\.\\",
        "\\\\?\\",
    };
    for (const char* p : absolute) EXPECT_TRUE(windows_path::is_absolute(p)) << p;
    const char* relative[] = {
        "",      "D:",         "D:Tovarine",   "\\Tovarine", "/Tovarine",      "Tovarine", ".\\x",
        "..\\x", "\\\\server", "\\\\server\\", "\\\\",       "//server/share", "1:\\x",    "DD:\\x",
    };
    for (const char* p : relative) EXPECT_FALSE(windows_path::is_absolute(p)) << p;
}

TEST(WindowsPath, EqualComponentWise) {
    const std::pair<const char*, const char*> same[] = {
        {"C:\\", "C:\\"},
        {"C:\\", "c:/"},
        {"C:\\Mount\\E\\", "C:/Mount//E"},
        {"C:\\a\\.\\b", "C:\\a\\b"},
        {"\\\\server\\share\\x\\", "\\\\server/share/x"},
        {"\\\\?\\Volume{1}\\", "\\\\?\\Volume{1}"},
        {"", ""},
        {"a\\b", "a/b/"},
    };
    for (const auto& [a, b] : same) EXPECT_TRUE(windows_path::equal(a, b)) << a << " " << b;
    const std::pair<const char*, const char*> different[] = {
        {"C:\\", "D:\\"},
        {"C:\\", "C:"},
        {"C:\\a", "C:\\A"},
        {"C:\\a\\..\\b", "C:\\b"},
        {"\\a", "a"},
        {"\\\\server\\share", "\\\\server\\other"},
        {"\\\\?\\C:\\a", "C:\\a"},
        {"\\\\?\\C:\\a/b", "\\\\?\\C:\\a\\b"},  // a verbatim path knows only the backslash
    };
    for (const auto& [a, b] : different) EXPECT_FALSE(windows_path::equal(a, b)) << a << " " << b;
}

// Under the "/" rules a backslash is just a name character and "C:" an ordinary name, so join puts
// "/" after it and case always matters.
TEST(PosixPath, Rules) {
    EXPECT_EQ(posix_path::join("", "x"), "x");
    EXPECT_EQ(posix_path::join("/home/zoe", ".tovarine"), "/home/zoe/.tovarine");
    EXPECT_EQ(posix_path::join("/", "Apps"), "/Apps");
    EXPECT_EQ(posix_path::join(".", "x"), "./x");
    EXPECT_EQ(posix_path::join("C:", "x"), "C:/x");

    EXPECT_TRUE(posix_path::is_absolute("/"));
    EXPECT_TRUE(posix_path::is_absolute("/srv"));
    EXPECT_FALSE(posix_path::is_absolute(""));
    EXPECT_FALSE(posix_path::is_absolute("srv"));
    EXPECT_FALSE(posix_path::is_absolute("D:\\Tovarine"));

    EXPECT_TRUE(posix_path::equal("/mnt/data/", "/mnt//data"));
    EXPECT_TRUE(posix_path::equal("/mnt/./data", "/mnt/data"));
    EXPECT_FALSE(posix_path::equal("/mnt/data", "mnt/data"));
    EXPECT_FALSE(posix_path::equal("/mnt\\data", "/mnt/data"));
    EXPECT_FALSE(posix_path::equal("/Mnt", "/mnt"));
}

// The same input "D:\x" is absolute on one host and relative on the other, so the rules are chosen
// when compiling for the host.
TEST(NativePath, FollowsTheHostsRules) {
#ifdef _WIN32
    EXPECT_EQ(native_path::separator(), '\\');
    EXPECT_TRUE(native_path::is_absolute("D:\\x"));
    EXPECT_EQ(native_path::join("C:\\Users\\zoe", "x"), "C:\\Users\\zoe\\x");
#else
    EXPECT_EQ(native_path::separator(), '/');
    EXPECT_FALSE(native_path::is_absolute("D:\\x"));
    EXPECT_EQ(native_path::join("/home/zoe", "x"), "/home/zoe/x");
#endif
}

}  // namespace
}  // namespace tovarine::platform
