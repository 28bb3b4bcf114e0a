// The installed-product lookup, through the Linux stand-in for the uninstall key.

#include <unistd.h>

#include "engine/product.hpp"
#include "platform/registry.hpp"
#include "sandbox.hpp"

namespace tovarine::engine {
namespace {

using platform::reg_sz;
using platform::RegType;
using platform::RegValue;

class FindInstalled : public testing::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        product = temp / "Tovarine Brell";
        ASSERT_TRUE(platform::create_folders(product));
        write(product + "/tovarine-brell.exe", "program");
    }
    void set(std::string_view name, const RegValue& value) {
        // An ASSERT inside this void helper ends only the helper, not the calling test.
        ASSERT_TRUE(platform::write_uninstall_value("Tovarine Brell", name, value));
    }
    std::optional<InstalledProduct> find() {
        return find_installed(product_display_name, product_program_name);
    }
    // Takes the bytes reg_sz makes for the text and changes only the type, so the same text can be
    // tried as expand_sz or multi_sz.
    static RegValue text_value(RegType type, std::string_view text) {
        RegValue value = reg_sz(text);
        value.type = type;
        return value;
    }

    std::string product;
};

TEST_F(FindInstalled, FoundWithFolderVersionAndProgram) {
    EXPECT_EQ(find(), std::nullopt);  // no entry
    set("InstallLocation", reg_sz(product));
    set("DisplayVersion", reg_sz("1.4.2"));
    EXPECT_EQ(find(), (InstalledProduct{product, "1.4.2", product + "/tovarine-brell.exe"}));
    // A name one letter short finds nothing, so a shorter name does not match.
    EXPECT_EQ(find_installed("Tovarine Brel", product_program_name), std::nullopt);
}

TEST_F(FindInstalled, LocationMustBeText) {
    set("DisplayVersion", reg_sz("1.4.2"));
    EXPECT_EQ(find(), std::nullopt);  // entry without a location
    // The binary value is rejected even though its bytes look like a short text; only the three
    // text types are read.
    for (const RegValue& value : {platform::reg_dword(1), RegValue{RegType::binary, {'/', 0}},
                                  RegValue{RegType::none, {}}}) {
        set("InstallLocation", value);
        EXPECT_EQ(find(), std::nullopt) << static_cast<int>(value.type);
    }
    for (RegType type : {RegType::sz, RegType::expand_sz, RegType::multi_sz}) {
        set("InstallLocation", text_value(type, product));
        ASSERT_TRUE(find()) << static_cast<int>(type);
        EXPECT_EQ(find()->folder, product);
    }
}

TEST_F(FindInstalled, VersionThatIsNotTextIsEmpty) {
    set("InstallLocation", reg_sz(product));
    EXPECT_EQ(find()->version, "");
    set("DisplayVersion", platform::reg_dword(2));
    ASSERT_TRUE(find());
    EXPECT_EQ(find()->version, "");
    set("DisplayVersion", text_value(RegType::multi_sz, "2.0"));
    EXPECT_EQ(find()->version, "2.0");
    set("DisplayVersion", platform::reg_multi_sz({"2.0", "beta"}));
    // Two strings in a multi_sz come back joined by a newline.
    EXPECT_EQ(find()->version, "2.0\nbeta");
}

TEST_F(FindInstalled, LocationIsTrimmedOfWhiteSpaceThenQuotes) {
    // White space, including the no-break and ideographic spaces, is trimmed first, then the
    // quotes. The last form has a separator inside the quotes.
    const std::string quoted[] = {
        "\"" + product + "\"",
        "  \"" + product + "\"\t",
        "\xC2\xA0\"\"" + product + "\"\"\xE3\x80\x80",
        "\"" + product + "/\"",
    };
    for (const std::string& location : quoted) {
        set("InstallLocation", reg_sz(location));
        auto found = find();
        ASSERT_TRUE(found) << location;
        // The folder may keep the trailing separator, but the program path must not double it.
        EXPECT_TRUE(found->folder == product || found->folder == product + "/") << found->folder;
        EXPECT_EQ(found->program_file, product + "/tovarine-brell.exe");  // no doubled separator
    }
}

TEST_F(FindInstalled, BlanksInsideTheQuotesStayAndRelativeFoldersFollowTheCurrentFolder) {
    // Relative folders are looked up from the process's current folder.
    char old_folder[4096];
    ASSERT_NE(getcwd(old_folder, sizeof old_folder), nullptr);
    // The old folder is restored before any check below, so a failing check cannot leave the
    // process in temp.
    ASSERT_EQ(chdir(temp.path().c_str()), 0);
    ASSERT_TRUE(platform::create_folders(" spaced "));
    write(" spaced /tovarine-brell.exe", "program");
    write("tovarine-brell.exe", "program");

    set("InstallLocation", reg_sz("\" spaced \""));
    const auto spaced = find();
    set("InstallLocation", reg_sz(" \"spaced\" "));
    const auto unspaced = find();
    ASSERT_EQ(chdir(old_folder), 0);

    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->folder, " spaced ");
    EXPECT_EQ(spaced->program_file, " spaced /tovarine-brell.exe");
    EXPECT_EQ(unspaced, std::nullopt);
}

TEST_F(FindInstalled, EmptyLocationMeansTheBareProgramName) {
    char old_folder[4096];
    ASSERT_NE(getcwd(old_folder, sizeof old_folder), nullptr);
    // Run from inside the product folder, so the bare program name resolves to the file there.
    ASSERT_EQ(chdir(product.c_str()), 0);
    set("InstallLocation", reg_sz(" \"\" "));
    const auto found = find();
    ASSERT_EQ(chdir(old_folder), 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->folder, "");
    EXPECT_EQ(found->program_file, "tovarine-brell.exe");
}

TEST_F(FindInstalled, ProgramMustBeAReachableFile) {
    set("InstallLocation", reg_sz(product));
    ASSERT_TRUE(platform::remove_file(product + "/tovarine-brell.exe"));
    EXPECT_EQ(find(), std::nullopt);
    ASSERT_TRUE(
        platform::create_folders(product + "/tovarine-brell.exe"));  // a folder of that name
    EXPECT_EQ(find(), std::nullopt);

    const std::string linked = temp / "linked";
    ASSERT_TRUE(platform::create_folders(linked));
    set("InstallLocation", reg_sz(linked));
    // A link to a file that does not exist yet; writing that file below makes the same entry
    // findable.
    ASSERT_EQ(symlink((temp / "missing.exe").c_str(), (linked + "/tovarine-brell.exe").c_str()), 0);
    EXPECT_EQ(find(), std::nullopt);  // link to nothing
    write(temp / "missing.exe", "program");
    EXPECT_TRUE(find());  // the link now reaches a file
}

TEST_F(FindInstalled, ReferencesAreNotExpandedAndBrokenTextIsReplaced) {
    // The reference names a real variable, yet the lookup fails, which shows the value is used as
    // literal text.
    env.set("TOVARINE_PRODUCT", product);
    set("InstallLocation", text_value(RegType::expand_sz, "%TOVARINE_PRODUCT%"));
    EXPECT_EQ(find(), std::nullopt);

    set("InstallLocation", reg_sz(product));
    // Only the broken part of the version text is replaced; the readable characters on either side
    // are kept.
    RegValue version{RegType::sz, {'1', 0, '.', 0, 0x3D, 0xD8, '2', 0, 0, 0}};
    set("DisplayVersion", version);
    EXPECT_EQ(find()->version,
              "1.\xEF\xBF\xBD"
              "2");
}

// Nothing is kept between calls: a lookup after writing the entry sees it.
TEST_F(FindInstalled, TwoLookupsAroundAnInstallCanDiffer) {
    EXPECT_EQ(find(), std::nullopt);
    set("InstallLocation", reg_sz(product));
    set("DisplayVersion", reg_sz("2.0.0"));
    ASSERT_TRUE(find());
    EXPECT_EQ(find()->version, "2.0.0");
}

}  // namespace
}  // namespace tovarine::engine
