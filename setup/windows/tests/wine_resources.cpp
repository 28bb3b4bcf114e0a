// The program's resources as Windows sees them: this test program is linked with setup.rc.

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "windows/icon_resource.hpp"

using tovarine::setup::RgbaImage;
using namespace tovarine::setup::windows;

namespace {

// The RGBA pixel at (x, y).
std::array<std::uint8_t, 4> pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    // Each row is width pixels of 4 bytes, top row first: on a 32-wide image, (8, 7) starts at
    // byte (7 × 32 + 8) × 4 = 928.
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

std::wstring version_string(const std::vector<std::uint8_t>& block, const wchar_t* name) {
    // The block is queried under language 0000 and code page 04b0, which is 1200, the same pair
    // the Translation value is checked for below.
    std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || !value) return L"<none>";
    // The length VerQueryValueW answers for a string counts its terminating zero, which is dropped
    // here; a length of 0 gives an empty text.
    return std::wstring(static_cast<const wchar_t*>(value), length ? length - 1 : 0);
}

}  // namespace

TEST(IconResource, LoadsAtTheRequestedSizesAsRgbaRows) {
    for (int size : {32, 16}) {
        SCOPED_TRACE(size);
        const auto image = load_icon_resource(default_icon_id, size, size);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, static_cast<std::uint32_t>(size));
        EXPECT_EQ(image->height, static_cast<std::uint32_t>(size));
        // Four bytes per pixel: a 16-pixel icon gives 16 × 16 × 4 = 1024 bytes.
        ASSERT_EQ(image->rgba.size(), static_cast<std::size_t>(size) * size * 4);
        // The tile's soft corner is transparent; its middle (between the discs) is the opaque
        // dark tile colour #141413, give or take the scaling of the smaller images.
        EXPECT_EQ(pixel(*image, 0, 0)[3], 0);
        const auto middle = pixel(*image, size / 2, size / 2);
        EXPECT_EQ(middle[3], 0xff);
        EXPECT_LT(middle[0], 0x40);
        EXPECT_LT(middle[2], 0x40);
    }
    // Rows run top to bottom: the pink disc sits top left, the mint one bottom right.
    const auto image = load_icon_resource(default_icon_id, 32, 32);
    ASSERT_TRUE(image.has_value());
    const auto pink = pixel(*image, 8, 7);
    EXPECT_GT(pink[0], 0xc0);
    EXPECT_LT(pink[1], 0x90);
    const auto mint = pixel(*image, 22, 24);
    EXPECT_LT(mint[0], 0x80);
    EXPECT_GT(mint[1], 0xc0);
}

TEST(IconResource, GroupHoldsSevenPngImagesFrom16To256) {
    const HRSRC group = FindResourceExW(nullptr, RT_GROUP_ICON, MAKEINTRESOURCEW(default_icon_id),
                                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(group, nullptr);
    const auto* bytes =
        static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, group)));
    ASSERT_NE(bytes, nullptr);
#pragma pack(push, 2)
    // An icon group's entry as stored in the resource, packed to 2 bytes so that each entry is 14
    // bytes and the entries follow one another without padding.
    struct GroupEntry {
        BYTE width, height, colours, reserved;
        WORD planes, bits;
        DWORD size;
        WORD id;
    };
#pragma pack(pop)
    // The group begins with three WORDs, the third of them, at byte 4, being the count; its
    // entries start at byte 6.
    const WORD count = *reinterpret_cast<const WORD*>(bytes + 4);
    ASSERT_EQ(count, 7);
    const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    for (int i = 0; i < 7; ++i) {
        const auto& entry =
            *reinterpret_cast<const GroupEntry*>(bytes + 6 + i * sizeof(GroupEntry));
        SCOPED_TRACE(sizes[i]);
        // A width byte holds at most 255, so a width of 256 is stored as 0.
        EXPECT_EQ(entry.width == 0 ? 256 : entry.width, sizes[i]);
        EXPECT_EQ(entry.bits, 32);
        EXPECT_EQ(entry.id, i + 1);
        // The group entry's id names the separate RT_ICON resource that holds that image's bytes.
        const HRSRC image = FindResourceW(nullptr, MAKEINTRESOURCEW(entry.id), RT_ICON);
        ASSERT_NE(image, nullptr);
        const auto* png =
            static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, image)));
        ASSERT_EQ(SizeofResource(nullptr, image), entry.size);
        // A PNG stream opens with one byte followed by the letters PNG, so bytes 1 to 3 are
        // compared.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(png) + 1, 3), "PNG");
    }
}

TEST(IconResource, MissingIconGivesNone) {
    // The test expects 4242 to name no icon in the module, so LoadImageW fails and
    // load_icon_resource answers none at its first check.
    EXPECT_FALSE(load_icon_resource(4242, 32, 32).has_value());
}

TEST(IconResource, LargeIconSizeBelowOneBecomes32) {
    EXPECT_EQ(large_icon_size(0, -1).width, 32);
    EXPECT_EQ(large_icon_size(0, -1).height, 32);
    EXPECT_EQ(large_icon_size(48, 40).width, 48);
    EXPECT_EQ(large_icon_size(48, 40).height, 40);
}

TEST(VersionResource, CarriesTheProductIdentity) {
    wchar_t path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // 0x00010000 holds 1 in the high word and 0 in the low one, which matches the "1.0.0" strings
    // below.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT));

    EXPECT_EQ(version_string(block, L"CompanyName"), L"tovarine");
    EXPECT_EQ(version_string(block, L"FileDescription"), L"Tovarine Setup");
    EXPECT_EQ(version_string(block, L"FileVersion"), L"1.0.0");
    EXPECT_EQ(version_string(block, L"ProductName"), L"Tovarine Setup");
    EXPECT_EQ(version_string(block, L"ProductVersion"), L"1.0.0");
    EXPECT_EQ(version_string(block, L"LegalCopyright"), L"<none>");

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // Each pair is two WORDs, so one pair is 4 bytes.
    ASSERT_EQ(length, 4u);  // one language and code page pair
    EXPECT_EQ(translation[0], 0);
    EXPECT_EQ(translation[1], 1200);
}

TEST(ManifestResource, DependsOnlyOnCommonControls) {
    const HRSRC found = FindResourceExW(nullptr, RT_MANIFEST, MAKEINTRESOURCEW(1),
                                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(found, nullptr);
    const std::string text(static_cast<const char*>(LockResource(LoadResource(nullptr, found))),
                           SizeofResource(nullptr, found));
    EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
    EXPECT_NE(text.find("version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(text.find("processorArchitecture=\"*\""), std::string::npos);
    EXPECT_NE(text.find("language=\"*\""), std::string::npos);
    // With these texts absent, the manifest asks for no execution level and no DPI awareness,
    // which leaves awareness to prepare_main_thread.
    EXPECT_EQ(text.find("requestedExecutionLevel"), std::string::npos);
    EXPECT_EQ(text.find("dpiAware"), std::string::npos);
    EXPECT_EQ(text.find("dpiAwareness"), std::string::npos);
}
