// The data folder, the location record and the install root, on the host's own path rules.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "engine/paths.hpp"
#include "platform/files.hpp"
#include "sandbox.hpp"

namespace tovarine::engine {
namespace {

using testing::SandboxTest;

TEST(DataFolder, FollowsUserProfileThenHomeThenCurrentFolder) {
    struct Case {
        std::optional<std::string> userprofile, home;
        std::string expected;
    };
    const Case cases[] = {
        {"/p", "/h", "/p/.tovarine"},
        {std::nullopt, "/h", "/h/.tovarine"},
        {std::nullopt, "/h/", "/h/.tovarine"},
        {"", "/h", ".tovarine"},  // set but empty still counts: HOME is not asked
        {std::nullopt, "", ".tovarine"},
        {std::nullopt, std::nullopt, "./.tovarine"},
    };
    for (const Case& c : cases) {
        testing::EnvGuard env;
        c.userprofile ? env.set("USERPROFILE", *c.userprofile) : env.unset("USERPROFILE");
        c.home ? env.set("HOME", *c.home) : env.unset("HOME");
        EXPECT_EQ(data_folder(), c.expected)
            << c.userprofile.value_or("(unset)") << " " << c.home.value_or("(unset)");
    }
}

TEST(LocationRecord, ReadsOnlyAnObjectWithAnAbsoluteStringRoot) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        std::optional<std::string> root;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"[]", std::nullopt},
        {"{}", std::nullopt},
        {R"({"root": 5})", std::nullopt},
        {R"({"root": null})", std::nullopt},
        {R"({"root": ["/srv"]})", std::nullopt},
        {R"({"root": ""})", std::nullopt},
        {R"({"root": "   "})", std::nullopt},
        {R"({"root": "Apps"})", std::nullopt},
        {R"({"Root": "/srv/Tovarine"})", std::nullopt},  // member names are exact
        {R"("/srv/Tovarine")", std::nullopt},
        {R"({"root": "/srv/Tovarine"})", "/srv/Tovarine"},
        {"{\n  \"root\": \"/srv/Tovarine\"\n}", "/srv/Tovarine"},
        {" \t\r\n{\"root\":\"/srv/Tovarine\"} \t\r\n", "/srv/Tovarine"},
        {R"({"other": 1, "root": "/srv/Tovarine", "more": {"x": []}})", "/srv/Tovarine"},
        {R"({"root": "/srv/Tovarine"} x)", std::nullopt},
        {R"({"root": "/srv/Tovarine"}{})", std::nullopt},
        {"{\"root\": \"/srv/Tovarine\"}\f", std::nullopt},  // form feed is not JSON white space
        {"\xEF\xBB\xBF{\"root\": \"/srv/Tovarine\"}", std::nullopt},
        // Every byte counts: the reader does not stop at a NUL.
        {"{\"root\": \"/srv/Tovarine\"}\0 x"s, std::nullopt},
        {"{\"root\": \"/srv/Tovarine\"}\n\0"s, std::nullopt},
        {"{\"root\": \"/srv/Tovarine\"}\0{\"root\": \"/srv/Other\"}"s, std::nullopt},
        {"{\"root\": \"/srv/\xFFTovarine\"}", std::nullopt},  // not UTF-8
        {R"({"root": "  /srv/Tovarine\u00a0"})", "/srv/Tovarine"},
        {"{\"root\": \"\\u3000/srv/To varine\\u2029\\t\"}", "/srv/To varine"},
        {R"({"root": "/srv/Tovarine/"})", "/srv/Tovarine/"},
        {R"({"root": "/srv/\"q\"\\x"})", "/srv/\"q\"\\x"},
        {R"({"root": "/srv/Tovarine"})", "/srv/Tovarine"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_location_record(c.bytes), c.root) << c.bytes;
    }
}

TEST(LocationRecord, IsWrittenPrettyPrintedWithStandardEscapes) {
    const std::string exact = "{\n  \"root\": \"D:\\\\Tovarine\"\n}";
    EXPECT_EQ(location_record_text("D:\\Tovarine"), exact);
    EXPECT_EQ(exact.size(), 28u);
    EXPECT_EQ(location_record_text("a\"b\b\f\n\r\t\x01\x1f\x7fé"),
              "{\n  \"root\": \"a\\\"b\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\"\n}");
    // Whatever is written reads back as the same text.
    for (const std::string root : {"/srv/Tovarine", "/a\\b\"c\td/ü/\x01"}) {
        EXPECT_EQ(parse_location_record(location_record_text(root)), root);
    }
}

class SavedRoot : public SandboxTest {
  protected:
    std::string record() const { return home + "/.tovarine/location.json"; }
};

TEST_F(SavedRoot, NoRecordIsNoneAndTheAnswerIsKeptForTheProcess) {
    RootCache cache;
    EXPECT_EQ(saved_root(cache), std::nullopt);
    ASSERT_TRUE(platform::create_folders(home + "/.tovarine"));
    write(record(), R"({"root": "/srv/Tovarine"})");
    EXPECT_EQ(saved_root(cache), std::nullopt);
    RootCache next_process;
    EXPECT_EQ(saved_root(next_process), "/srv/Tovarine");
    ASSERT_TRUE(platform::remove_file(record()));
    EXPECT_EQ(saved_root(next_process), "/srv/Tovarine");
}

TEST_F(SavedRoot, UnreadableRecordIsNone) {
    ASSERT_TRUE(platform::create_folders(record()));  // a folder in the record's place
    RootCache cache;
    EXPECT_EQ(saved_root(cache), std::nullopt);
}

// A FIFO in the record's place is a record that cannot be read, at once: the loop thread asks
// for the saved root, and must not wait for a writer that never comes.
TEST_F(SavedRoot, AFifoInTheRecordsPlaceIsNoneAtOnce) {
    ASSERT_TRUE(platform::create_folders(home + "/.tovarine"));
    RootCache cache;
    std::optional<std::string> root = "(not read)";
    EXPECT_TRUE(testing::returns_from_a_fifo_at(record(), [&] { root = saved_root(cache); }))
        << "the read waited for a writer";
    EXPECT_EQ(root, std::nullopt);
}

// A record longer than any the program writes is not read whole, nor is a link in the record's
// place followed (one to /dev/zero would never end): none, as for a damaged record.
TEST_F(SavedRoot, ARecordOverTheBoundOrALinkIsNone) {
    ASSERT_TRUE(platform::create_folders(home + "/.tovarine"));
    const std::string padded = R"({"root": "/srv/Tovarine"})";
    write(record(), padded + std::string(platform::read_file_limit - padded.size(), ' '));
    RootCache at_the_bound;
    EXPECT_EQ(saved_root(at_the_bound), "/srv/Tovarine");
    write(record(), padded + std::string(platform::read_file_limit - padded.size() + 1, ' '));
    RootCache over_the_bound;
    EXPECT_EQ(saved_root(over_the_bound), std::nullopt);

    ASSERT_TRUE(platform::remove_file(record()));
    ASSERT_EQ(::symlink("/dev/zero", record().c_str()), 0);
    RootCache linked;
    EXPECT_EQ(saved_root(linked), std::nullopt);
}

TEST_F(SavedRoot, SaveWritesTheRecordAndChangesTheAnswerAtOnce) {
    RootCache cache;
    EXPECT_EQ(saved_root(cache), std::nullopt);
    ASSERT_TRUE(save_location(cache, "  /srv/Tovarine "));
    EXPECT_EQ(platform::read_file(record()), "{\n  \"root\": \"  /srv/Tovarine \"\n}");
    EXPECT_EQ(saved_root(cache), "  /srv/Tovarine ");  // the cache holds it as given
    RootCache next_process;
    EXPECT_EQ(saved_root(next_process), "/srv/Tovarine");  // read back trimmed

    ASSERT_TRUE(save_location(cache, "/srv/Other"));
    EXPECT_EQ(saved_root(cache), "/srv/Other");
    EXPECT_EQ(testing::names_in(home + "/.tovarine"), std::vector<std::string>{"location.json"});
}

// Two programs saving at once each write through a file of their own: the record is one of the
// two roots, whole, and neither save fails.
TEST_F(SavedRoot, TwoSavesAtOnceLeaveOneWholeRecord) {
    const std::array<std::string, 2> roots{"/s", "/s" + std::string(200, 'L')};
    std::array<RootCache, 2> caches;
    testing::expect_two_writers_leave_one_whole(
        record(), [&](int i) { return save_location(caches[i], roots[i]); });
    EXPECT_EQ(testing::names_in(home + "/.tovarine"), std::vector<std::string>{"location.json"});
}

TEST_F(SavedRoot, ForgettingDeletesTheRecordAndNeverFails) {
    RootCache cache;
    ASSERT_TRUE(save_location(cache, "/srv/Tovarine"));
    ASSERT_TRUE(save_location(cache, std::nullopt));
    EXPECT_FALSE(platform::is_file(record()));
    EXPECT_EQ(saved_root(cache), std::nullopt);
    EXPECT_TRUE(save_location(cache, std::nullopt));  // nothing to delete: still fine

    // Without a data folder nothing is created.
    env.set("HOME", temp / "elsewhere");
    EXPECT_TRUE(save_location(cache, std::nullopt));
    EXPECT_FALSE(platform::is_folder(temp / "elsewhere"));
}

TEST_F(SavedRoot, DataFolderThatCannotBeMadeAnswersTheSystemTextAlone) {
    RootCache cache;
    EXPECT_EQ(saved_root(cache), std::nullopt);
    write(temp / "file", "x");
    env.set("HOME", temp / "file");  // the data folder would go inside a file
    const auto saved = save_location(cache, "/srv/Tovarine");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
    EXPECT_EQ(saved_root(cache), std::nullopt);
}

TEST_F(SavedRoot, RecordThatCannotBeWrittenLeavesTheCacheAlone) {
    RootCache cache;
    ASSERT_TRUE(save_location(cache, "/srv/Old"));
    ASSERT_TRUE(platform::remove_file(record()));
    ASSERT_TRUE(platform::create_folders(record() + "/inside"));  // a folder in the record's place
    const auto saved = save_location(cache, "/srv/New");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Could not save the Tovarine folder: Is a directory (os error 21)");
    EXPECT_EQ(saved_root(cache), "/srv/Old");
}

// A write that fails half-way (here: the file size limit stops it after a few bytes) must leave
// the previous record whole, not a shortened file that would read as no root.
TEST_F(SavedRoot, FailedWriteKeepsThePreviousRecordWhole) {
    RootCache cache;
    ASSERT_TRUE(save_location(cache, "/srv/Old"));
    const auto before = platform::read_file(record());

    rlimit saved_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_limit;
    small.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto saved = save_location(cache, "/srv/" + std::string(100, 'n'));
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Could not save the Tovarine folder: File too large (os error 27)");
    EXPECT_EQ(platform::read_file(record()), before);
    EXPECT_EQ(testing::names_in(home + "/.tovarine"), std::vector<std::string>{"location.json"});
    EXPECT_EQ(saved_root(cache), "/srv/Old");
    RootCache next_process;
    EXPECT_EQ(saved_root(next_process), "/srv/Old");
}

TEST_F(SavedRoot, AppFolderPrefersTheExistingFolderThenTheSavedRoot) {
    RootCache cache;
    EXPECT_EQ(app_folder(cache, "Tovarine Brell", std::nullopt), std::nullopt);
    ASSERT_TRUE(save_location(cache, "/srv/Tovarine"));
    EXPECT_EQ(app_folder(cache, "Tovarine Brell", std::nullopt),
              "/srv/Tovarine/Apps/Tovarine Brell");
    EXPECT_EQ(app_folder(cache, "Tovarine Brell", "/opt/brell"), "/opt/brell");
    ASSERT_TRUE(save_location(cache, "/srv/Tovarine/"));
    EXPECT_EQ(app_folder(cache, "Tovarine Brell", std::nullopt),
              "/srv/Tovarine/Apps/Tovarine Brell");
    ASSERT_TRUE(save_location(cache, "/"));
    EXPECT_EQ(app_folder(cache, "Tovarine Brell", std::nullopt), "/Apps/Tovarine Brell");
}

TEST_F(SavedRoot, ProcessWideFunctionsShareOneCache) {
    ASSERT_TRUE(save_location("/srv/Process"));
    EXPECT_EQ(saved_root(), "/srv/Process");
    EXPECT_EQ(app_folder("Tovarine Brell", std::nullopt), "/srv/Process/Apps/Tovarine Brell");
    ASSERT_TRUE(save_location(std::nullopt));
    EXPECT_EQ(saved_root(), std::nullopt);
}

}  // namespace
}  // namespace tovarine::engine
