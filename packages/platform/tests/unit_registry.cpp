// Registry values as text, and the Linux stand-in for the current user's uninstall key.

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/registry.hpp"
#include "sandbox.hpp"

namespace tovarine::platform {
namespace {

RegValue raw(RegType type, std::string_view bytes) {
    return RegValue{type, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

TEST(RegValueText, DecodesTheTextTypesOnly) {
    struct Case {
        RegValue value;
        std::optional<std::string> text;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {reg_sz("C:\\Brell"), "C:\\Brell"},
        {raw(RegType::sz, "C\0:\0\0\0\0\0"sv), "C:"},  // every NUL at the end goes
        {raw(RegType::sz, "C\0:\0\0"sv), "C:"},        // odd last byte dropped
        {raw(RegType::sz, "C\0"sv), "C"},              // no terminator at all
        {raw(RegType::sz, ""sv), ""},
        {raw(RegType::sz, "a\0\0\0b\0\0\0"sv),
         std::string("a\0b", 3)},                             // inner NUL of REG_SZ stays
        {raw(RegType::expand_sz, "%\0X\0%\0\0\0"sv), "%X%"},  // not expanded
        {reg_multi_sz({"one"}), "one"},
        {reg_multi_sz({"one", "two"}), "one\ntwo"},
        {reg_multi_sz({}), ""},
        {raw(RegType::sz, "\x3D\xD8x\0\0\0"sv), "\xEF\xBF\xBDx"},  // unpaired surrogate
        {reg_dword(7), std::nullopt},
        {raw(RegType::binary, "a\0"sv), std::nullopt},
        {raw(RegType::none, "a\0"sv), std::nullopt},
        {raw(RegType::qword, "12345678"sv), std::nullopt},
        {raw(RegType::link, "a\0"sv), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reg_value_text(c.value), c.text) << static_cast<int>(c.value.type);
    }
}

TEST(RegValueBuilders, MakeTheRegistrysByteLayout) {
    using namespace std::string_view_literals;
    const auto as_string = [](const RegValue& v) {
        return std::string(v.data.begin(), v.data.end());
    };
    EXPECT_EQ(reg_sz("Aé").type, RegType::sz);
    EXPECT_EQ(as_string(reg_sz("Aé")), "A\0\xE9\0\0\0"sv);
    EXPECT_EQ(as_string(reg_multi_sz({"a", "b"})), "a\0\0\0b\0\0\0\0\0"sv);
    EXPECT_EQ(as_string(reg_dword(0x01020304)), "\x04\x03\x02\x01"sv);
}

#ifndef _WIN32

class UninstallStore : public testing::SandboxTest {};

TEST_F(UninstallStore, LivesInTheConfigFolder) {
    EXPECT_EQ(uninstall_store_folder(), temp / "config/tovarine/uninstall");
    env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(uninstall_store_folder(), home + "/.config/tovarine/uninstall");
    env.set("XDG_CONFIG_HOME", "relative");  // only an absolute setting counts
    EXPECT_EQ(uninstall_store_folder(), home + "/.config/tovarine/uninstall");
}

TEST_F(UninstallStore, KeepsEachValuesTypeAndBytes) {
    EXPECT_FALSE(UninstallKey::open("Tovarine Brell"));
    ASSERT_TRUE(write_uninstall_value("Tovarine Brell", "InstallLocation", reg_sz("/opt/brell")));
    ASSERT_TRUE(write_uninstall_value("Tovarine Brell", "EstimatedSize", reg_dword(42)));
    const RegValue odd = raw(RegType::multi_sz, std::string_view("\0\xD8\x01", 3));
    ASSERT_TRUE(write_uninstall_value("Tovarine Brell", "Odd", odd));

    auto key = UninstallKey::open("Tovarine Brell");
    ASSERT_TRUE(key);
    auto location = key->value("InstallLocation");
    ASSERT_TRUE(location);
    EXPECT_EQ(location->type, RegType::sz);
    EXPECT_EQ(reg_value_text(*location), "/opt/brell");
    auto size = key->value("EstimatedSize");
    ASSERT_TRUE(size);
    EXPECT_EQ(size->type, RegType::dword);
    EXPECT_EQ(size->data, reg_dword(42).data);
    auto kept = key->value("Odd");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->type, odd.type);
    EXPECT_EQ(kept->data, odd.data);
    EXPECT_FALSE(key->value("DisplayVersion"));

    // The file says what the README says: type number and data bytes in hexadecimal.
    auto text = read_file(uninstall_store_folder() + "/tovarine brell.json");
    ASSERT_TRUE(text);
    const auto doc = nlohmann::json::parse(*text);
    EXPECT_EQ(doc["values"]["InstallLocation"]["type"], 1);
    EXPECT_EQ(doc["values"]["InstallLocation"]["data"],
              "2f006f00700074002f006200720065006c006c000000");
}

// Two writers of the same value at once (the demo installer and a test, say): the entry's file
// holds one of the two values, whole, and neither write fails.
TEST_F(UninstallStore, TwoWritersAtOnceLeaveOneWholeEntry) {
    const std::array<RegValue, 2> values{reg_sz("/s"), reg_sz("/s" + std::string(200, 'L'))};
    testing::expect_two_writers_leave_one_whole(
        uninstall_store_folder() + "/tovarine brell.json", [&](int i) {
            return write_uninstall_value("Tovarine Brell", "InstallLocation", values[i]);
        });
    EXPECT_EQ(testing::names_in(uninstall_store_folder()),
              (std::vector<std::string>{".lock", "tovarine brell.json"}));
}

TEST_F(UninstallStore, NamesIgnoreTheCaseOfLettersLikeTheRegistry) {
    ASSERT_TRUE(write_uninstall_value("Tovarine Brell", "DisplayVersion", reg_sz("1.0")));
    ASSERT_TRUE(write_uninstall_value("TOVARINE BRELL", "displayversion", reg_sz("2.0")));
    auto key = UninstallKey::open("tovarine brell");
    ASSERT_TRUE(key);
    auto version = key->value("DISPLAYVERSION");
    ASSERT_TRUE(version);
    EXPECT_EQ(reg_value_text(*version), "2.0");
    EXPECT_FALSE(UninstallKey::open("Tovarine Brel"));

    // A file edited by hand may spell one name twice; a value written replaces both spellings.
    const std::string file = uninstall_store_folder() + "/tovarine brell.json";
    write(file, R"({"values": {"INSTALLLOCATION": {"type": 7, "data": "2f00"},
                                "InstallLocaTion": {"type": 1, "data": "zz"}}})");
    ASSERT_TRUE(write_uninstall_value("Tovarine Brell", "InstallLocation", reg_sz("/opt")));
    auto location = UninstallKey::open("Tovarine Brell")->value("installlocation");
    ASSERT_TRUE(location);
    EXPECT_EQ(reg_value_text(*location), "/opt");
}

TEST_F(UninstallStore, AnswersWhatTheStoreHoldsWhenAsked) {
    ASSERT_TRUE(write_uninstall_value("Tovarine Brell", "DisplayVersion", reg_sz("1.0")));
    auto key = UninstallKey::open("Tovarine Brell");
    ASSERT_TRUE(key);
    ASSERT_TRUE(write_uninstall_value("Tovarine Brell", "DisplayVersion", reg_sz("1.1")));
    EXPECT_EQ(reg_value_text(*key->value("DisplayVersion")), "1.1");
    ASSERT_TRUE(remove_uninstall_entry("Tovarine Brell"));
    EXPECT_FALSE(key->value("DisplayVersion"));
    EXPECT_FALSE(UninstallKey::open("Tovarine Brell"));
    EXPECT_TRUE(remove_uninstall_entry("Tovarine Brell"));  // already gone: fine
}

TEST_F(UninstallStore, EntryNamesStayInsideTheStore) {
    for (const char* name : {"../../escape", "a/b", ".hidden", "x\\y", "%41"}) {
        ASSERT_TRUE(write_uninstall_value(name, "V", reg_sz(name))) << name;
        auto key = UninstallKey::open(name);
        ASSERT_TRUE(key) << name;
        EXPECT_EQ(reg_value_text(*key->value("V")), name);
    }
    EXPECT_FALSE(is_folder(temp / "escape"));
    EXPECT_FALSE(UninstallKey::open("A"));  // "%41" has a file of its own, not "a"'s
}

// Two processes writing values of their own into one entry at once (an installer and a second
// copy of it, say) both keep them, as in the registry: each finds its last value in place right
// after writing it, and both last values at the end.
TEST_F(UninstallStore, TwoProcessesWritingDifferentValuesBothKeepTheirs) {
    constexpr int rounds = 200;
    // How many of one writer's values were gone right after it wrote them.
    const auto write_rounds = [](const std::string& name) {
        int lost = 0;
        for (int round = 0; round < rounds; ++round) {
            const std::string text = name + std::to_string(round);
            if (!write_uninstall_value("Tovarine Brell", name, reg_sz(text))) return -1;
            const auto key = UninstallKey::open("Tovarine Brell");
            const auto value = key ? key->value(name) : std::nullopt;
            if (!value || reg_value_text(*value) != text) ++lost;
        }
        return lost;
    };
    ASSERT_TRUE(create_folders(uninstall_store_folder()));
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Both start together: the other opens the gate once it is ready too.
        char go = 0;
        ::close(gate[1]);
        if (::read(gate[0], &go, 1) != 1) ::_exit(255);
        ::_exit(std::min(write_rounds("Other"), 254) & 0xFF);
    }
    ::close(gate[0]);
    ASSERT_EQ(::write(gate[1], "g", 1), 1);
    ::close(gate[1]);
    const int lost_here = write_rounds("Mine");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(lost_here, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "values the other process lost";
    auto key = UninstallKey::open("Tovarine Brell");
    ASSERT_TRUE(key);
    for (const std::string name : {"Mine", "Other"}) {
        const auto value = key->value(name);
        ASSERT_TRUE(value) << name;
        EXPECT_EQ(reg_value_text(*value), name + std::to_string(rounds - 1));
    }
}

// A FIFO at the entry's file is an entry that cannot be read: not installed, at once.
TEST_F(UninstallStore, AFifoInTheEntrysPlaceReadsAsMissingAtOnce) {
    ASSERT_TRUE(create_folders(uninstall_store_folder()));
    bool opened = true;
    EXPECT_TRUE(testing::returns_from_a_fifo_at(
        uninstall_store_folder() + "/tovarine brell.json",
        [&] { opened = UninstallKey::open("Tovarine Brell").has_value(); }))
        << "the read waited for a writer";
    EXPECT_FALSE(opened);
}

TEST_F(UninstallStore, DamagedFilesReadAsMissing) {
    ASSERT_TRUE(create_folders(uninstall_store_folder()));
    const std::string file = uninstall_store_folder() + "/tovarine brell.json";
    write(file, "{not json");
    EXPECT_FALSE(UninstallKey::open("Tovarine Brell"));
    write(file, R"({"values": {"A": {"type": 1, "data": "4"}, "B": {"type": -1, "data": ""},
                                "C": {"type": 1}, "D": 5, "E": {"type": 1, "data": "zz"}}})");
    auto key = UninstallKey::open("Tovarine Brell");
    ASSERT_TRUE(key);
    for (const char* name : {"A", "B", "C", "D", "E"}) EXPECT_FALSE(key->value(name)) << name;
}

#endif

}  // namespace
}  // namespace tovarine::platform
