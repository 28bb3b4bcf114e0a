// The current user's uninstall key through the registry calls.

#include <windows.h>

#include <random>

#include "platform/registry.hpp"
#include "platform/wide.hpp"
#include "sandbox.hpp"

namespace tovarine::platform {
namespace {

// Every test process uses entries of its own: tests run side by side in one Wine prefix.
class UninstallKeyTest : public ::testing::Test {
  protected:
    void SetUp() override { entry = "Tovarine Test " + std::to_string(std::random_device{}()); }
    // Removing an entry that is already gone must also succeed, since RemovedEntryIsGone removes
    // it before this runs.
    void TearDown() override { EXPECT_TRUE(remove_uninstall_entry(entry)); }
    std::string entry;
};

TEST_F(UninstallKeyTest, ValuesRoundTripWithTheirTypes) {
    // Before any write the entry does not exist, so it cannot be opened.
    EXPECT_FALSE(UninstallKey::open(entry));
    ASSERT_TRUE(write_uninstall_value(entry, "InstallLocation", reg_sz("C:\\Brell")));
    ASSERT_TRUE(write_uninstall_value(entry, "Paths", reg_multi_sz({"a", "b"})));
    ASSERT_TRUE(write_uninstall_value(entry, "Size", reg_dword(7)));
    // A binary value with no data at all must still be stored and read back.
    ASSERT_TRUE(write_uninstall_value(entry, "Empty", RegValue{RegType::binary, {}}));
    auto key = UninstallKey::open(entry);
    ASSERT_TRUE(key);
    // The value is looked up in lower case, so value names match regardless of case.
    EXPECT_EQ(reg_value_text(*key->value("installlocation")), "C:\\Brell");
    // A multi-string value reads back as its strings joined by newlines.
    EXPECT_EQ(reg_value_text(*key->value("Paths")), "a\nb");
    const auto size = key->value("Size");
    ASSERT_TRUE(size);
    EXPECT_EQ(size->type, RegType::dword);
    // The DWORD is compared as raw data bytes with the encoding reg_dword produces.
    EXPECT_EQ(size->data, reg_dword(7).data);
    const auto empty = key->value("Empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->data.empty());
    EXPECT_FALSE(key->value("Missing"));
}

TEST_F(UninstallKeyTest, LongValuesAreReadWhole) {
    // A 40000-character string must come back in full, not cut short.
    const std::string long_text(40000, 'x');
    ASSERT_TRUE(write_uninstall_value(entry, "Long", reg_sz(long_text)));
    auto key = UninstallKey::open(entry);
    ASSERT_TRUE(key);
    EXPECT_EQ(reg_value_text(*key->value("Long")), long_text);
}

TEST_F(UninstallKeyTest, RemovedEntryIsGone) {
    ASSERT_TRUE(write_uninstall_value(entry, "A", reg_sz("a")));
    ASSERT_TRUE(remove_uninstall_entry(entry));
    EXPECT_FALSE(UninstallKey::open(entry));
    HKEY key = nullptr;
    const std::wstring path =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + to_wide(entry);
    // Opening the key directly under HKEY_CURRENT_USER gives file-not-found, confirming the key
    // itself is gone and not just emptied.
    EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(uninstall_store_folder().empty());
}

}  // namespace
}  // namespace tovarine::platform
