// The installed-product lookup against the real registry: values written with RegSetValueExW and
// read back through find_installed.

#include <windows.h>

#include <random>

#include "engine/product.hpp"
#include "platform/wide.hpp"
#include "sandbox.hpp"

namespace tovarine::engine {
namespace {

using platform::to_wide;

// Both hives use this prefix; the trailing backslash lets the entry name be appended directly, as
// in uninstall + L"Tovarine Brell Test 42".
const std::wstring uninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

class FindInstalled : public testing::SandboxTest {
  protected:
    void SetUp() override {
        // The base setup runs first, before the product folder and its program file are made under
        // temp.
        SandboxTest::SetUp();
        // An entry name of its own: tests run side by side in one Wine prefix.
        name = "Tovarine Brell Test " + std::to_string(std::random_device{}());
        product = temp / "Tovarine Brell";
        ASSERT_TRUE(platform::create_folders(product));
        write(product + "\\tovarine-brell.exe", "program");
    }
    // The entry is deleted from both hives because one test writes under HKEY_LOCAL_MACHINE; the
    // results go unchecked, so a test that never made the entry is not a failure here.
    void TearDown() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, (uninstall + to_wide(name)).c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (uninstall + to_wide(name)).c_str());
    }

    // The key is created if it is absent and opened for writing values only; size is in bytes, and
    // a failed ASSERT leaves only this helper, not the test.
    void set(HKEY hive, const wchar_t* value, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(hive, (uninstall + to_wide(name)).c_str(), 0, nullptr, 0,
                                    KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(::RegSetValueExW(key, value, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
    // The size counts the terminating NUL from c_str: "1.4.2" is 6 wide characters, so 12 bytes.
    void set_text(const wchar_t* value, DWORD type, std::string_view text,
                  HKEY hive = HKEY_CURRENT_USER) {
        const std::wstring wide = to_wide(text);
        set(hive, value, type, wide.c_str(),
            static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    }
    void set_dword(const wchar_t* value, DWORD number) {
        set(HKEY_CURRENT_USER, value, REG_DWORD, &number, sizeof number);
    }
    std::optional<InstalledProduct> find() { return find_installed(name, product_program_name); }

    std::string name, product;
};

TEST_F(FindInstalled, TextValuesOfEachType) {
    // Nothing has been written yet, so the entry does not exist.
    EXPECT_EQ(find(), std::nullopt);
    set_text(L"InstallLocation", REG_SZ, product);
    set_text(L"DisplayVersion", REG_SZ, "1.4.2");
    // The program file is the folder joined with the program name.
    EXPECT_EQ(find(), (InstalledProduct{product, "1.4.2", product + "\\tovarine-brell.exe"}));

    set_text(L"InstallLocation", REG_EXPAND_SZ, product);
    EXPECT_EQ(find()->folder, product);

    // REG_MULTI_SZ: one string, two NULs at its end.
    std::wstring multi = to_wide(product);
    // This is the first NUL; c_str supplies the second, which the size's +1 counts.
    multi.push_back(L'\0');
    set(HKEY_CURRENT_USER, L"InstallLocation", REG_MULTI_SZ, multi.c_str(),
        static_cast<DWORD>((multi.size() + 1) * sizeof(wchar_t)));
    EXPECT_EQ(find()->folder, product);
    // sizeof includes the literal's own terminator: 9 characters plus 1 make 10 wide characters,
    // and the two strings come back joined by a newline.
    const wchar_t two[] = L"2.0\0beta\0";
    set(HKEY_CURRENT_USER, L"DisplayVersion", REG_MULTI_SZ, two, sizeof two);
    EXPECT_EQ(find()->version, "2.0\nbeta");
}

TEST_F(FindInstalled, DwordValues) {
    set_text(L"InstallLocation", REG_SZ, product);
    // A DWORD version reads as empty while the entry is still found; a DWORD InstallLocation loses
    // the entry altogether.
    set_dword(L"DisplayVersion", 3);
    ASSERT_TRUE(find());
    EXPECT_EQ(find()->version, "");
    set_dword(L"InstallLocation", 1);
    EXPECT_EQ(find(), std::nullopt);
}

TEST_F(FindInstalled, ExpandableReferencesStayAsWritten) {
    testing::EnvGuard env;
    env.set("TOVARINE_PRODUCT", product);
    // The variable is set, yet %TOVARINE_PRODUCT% is not expanded, so no such folder exists.
    set_text(L"InstallLocation", REG_EXPAND_SZ, "%TOVARINE_PRODUCT%");
    EXPECT_EQ(find(), std::nullopt);
}

TEST_F(FindInstalled, QuotesBlanksAndSeparators) {
    // Outer blanks, quotes and the tab are stripped, but the backslash before the closing quote
    // stays in the folder and is not doubled in the program path.
    set_text(L"InstallLocation", REG_SZ, "  \"" + product + "\\\"\t");
    auto found = find();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->folder, product + "\\");
    EXPECT_EQ(found->program_file, product + "\\tovarine-brell.exe");
    set_text(L"InstallLocation", REG_SZ, "\" " + product + " \"");
    EXPECT_EQ(find(), std::nullopt);  // the blanks inside the quotes stay
}

TEST_F(FindInstalled, LongValuesAreReadWhole) {
    set_text(L"InstallLocation", REG_SZ, product);
    // 3000 characters are 6002 bytes with the NUL.
    const std::string version(3000, '9');
    set_text(L"DisplayVersion", REG_SZ, version);
    EXPECT_EQ(find()->version, version);
}

TEST_F(FindInstalled, OnlyTheCurrentUsersEntryCounts) {
    set_text(L"InstallLocation", REG_SZ, product, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(find(), std::nullopt);
}

TEST_F(FindInstalled, ProgramMustBeAFile) {
    set_text(L"InstallLocation", REG_SZ, product);
    // First no program file, then a folder with the program's name; neither counts.
    ASSERT_TRUE(platform::remove_file(product + "\\tovarine-brell.exe"));
    EXPECT_EQ(find(), std::nullopt);
    ASSERT_TRUE(platform::create_folders(product + "\\tovarine-brell.exe"));
    EXPECT_EQ(find(), std::nullopt);
}

}  // namespace
}  // namespace tovarine::engine
