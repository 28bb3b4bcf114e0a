// Files and folders through the Win32 calls.

#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "pipe_server.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/wide.hpp"
#include "sandbox.hpp"

namespace tovarine::platform {
namespace {

class Files : public testing::SandboxTest {};

// True only for a failed result whose message has the OS error form; a success gives false, so a
// call that wrongly succeeds fails the test.
bool has_error_form(const Result<void>& result) {
    return !result && testing::has_os_error_form(result.error());
}

TEST_F(Files, CreateFoldersMakesParentsWithEitherSeparator) {
    ASSERT_TRUE(create_folders(temp / "a\\b\\c"));
    EXPECT_TRUE(is_folder(temp / "a\\b\\c"));
    // Forward slashes, a doubled separator and a trailing backslash all resolve to the same nested
    // folders.
    ASSERT_TRUE(create_folders(temp / "x/y//z\\"));
    EXPECT_TRUE(is_folder(temp / "x\\y\\z"));
    EXPECT_TRUE(create_folders(temp / "a\\b"));  // exists: fine
    EXPECT_TRUE(create_folders("C:\\"));
}

TEST_F(Files, CreateFoldersReportsTheSystemsReason) {
    write(temp / "file", "x");
    const auto exists = create_folders(temp / "file");
    EXPECT_TRUE(has_error_form(exists));
    // A file where the folder should be fails with 183, the already-exists code, rather than
    // passing as if the folder were there.
    EXPECT_TRUE(exists.error().ends_with("(os error 183)")) << exists.error();
    EXPECT_TRUE(has_error_form(create_folders(temp / "file\\sub")));
    const auto no_drive = create_folders("Q:\\Tools\\Tovarine");
    EXPECT_TRUE(has_error_form(no_drive)) << no_drive.error();
}

TEST_F(Files, WriteReadRenameRemove) {
    const std::string a = temp / "a.txt", b = temp / "b.txt";
    ASSERT_TRUE(write_file(a, "first, longer"));
    ASSERT_TRUE(write_file(a, "second"));
    EXPECT_EQ(read_file(a), "second");
    ASSERT_TRUE(write_file(b, "old"));
    ASSERT_TRUE(rename_replace(a, b));
    EXPECT_EQ(read_file(b), "second");
    EXPECT_FALSE(is_file(a));
    ASSERT_TRUE(remove_file(b));
    // Removing a file twice fails the second time with the file-not-found code 2.
    EXPECT_TRUE(remove_file(b).error().ends_with("(os error 2)"));
    EXPECT_FALSE(read_file(b));
    // Writing fails when the parent folder is missing, so write_file does not make parents.
    EXPECT_FALSE(write_file(temp / "none\\x", "x"));
}

// Only a file on a disk is read, and the read never waits: a pipe in the file's place (a read
// would wait for its server to write, for good), a device, a folder or a link fails at once.
TEST_F(Files, ReadFileReadsOnlyAFileOnADiskAndNeverWaits) {
    testing::PipeServer pipe;
    ASSERT_TRUE(pipe.made());
    std::optional<Result<std::string>> piped;
    EXPECT_TRUE(testing::returns_on_its_own([&] { piped = read_file(pipe.name()); },
                                            [&] { pipe.let_go(); }))
        << "the read waited for the pipe's server";
    // piped is set inside the lambda, so it holds a result only if the read itself returned, and
    // that result must be the not-a-file failure.
    EXPECT_EQ(piped, fail(std::string(not_a_file_text)));

    write(temp / "file", "x");
    ASSERT_TRUE(create_folders(temp / "folder"));
    ASSERT_TRUE(
        ::CreateSymbolicLinkW(to_wide(temp / "link").c_str(), to_wide(temp / "file").c_str(), 0));
    EXPECT_EQ(read_file(temp / "file"), "x");
    // The NUL device is not a file on a disk, so the answer is the not-a-file text.
    EXPECT_EQ(read_file("\\\\.\\NUL"), fail(std::string(not_a_file_text)));
    // Windows opens the link itself and finds no file; Wine answers that there is none.
    EXPECT_FALSE(read_file(temp / "link")) << "the link was followed";
    const auto folder = read_file(temp / "folder");
    EXPECT_TRUE(!folder && testing::has_os_error_form(folder.error()));
    // An embedded NUL would cut the path short at "file", which exists; refusing it with
    // ERROR_INVALID_NAME keeps the read from landing on that file.
    EXPECT_EQ(read_file(temp / "file" + std::string(1, '\0') + "more"),
              fail(system_error_text(ERROR_INVALID_NAME)));
}

TEST_F(Files, ReadFileStopsAtItsBound) {
    // A file of exactly read_file_limit bytes is read; one more byte fails, unless the caller
    // passes a bound one higher.
    const std::string bound(read_file_limit, 'b');
    write(temp / "at", bound);
    write(temp / "over", bound + "!");
    EXPECT_EQ(read_file(temp / "at"), bound);
    EXPECT_EQ(read_file(temp / "over"), fail(std::string(file_too_large_text)));
    EXPECT_EQ(read_file(temp / "over", read_file_limit + 1), bound + "!");
}

// A path holding a NUL names no file: the system would take it as ending there.
TEST_F(Files, CreateFoldersRefusesANulBeforeMakingAnything) {
    const std::string path = temp / "a" + std::string(1, '\0') + "b";
    EXPECT_EQ(create_folders(path), fail(system_error_text(ERROR_INVALID_NAME)));
    // The sandbox still holds only its own "home" entry, so no folder "a" was made before the
    // refusal.
    EXPECT_EQ(testing::names_in(temp.path()), std::vector<std::string>{"home"});
}

TEST_F(Files, IsFileTellsFilesFromFolders) {
    write(temp / "file", "x");
    // A folder named like a program must still not count as a file.
    ASSERT_TRUE(create_folders(temp / "tovarine-brell.exe"));
    EXPECT_TRUE(is_file(temp / "file"));
    EXPECT_TRUE(is_file(temp.path() + "/file"));
    EXPECT_FALSE(is_file(temp / "tovarine-brell.exe"));
    EXPECT_TRUE(is_folder(temp / "tovarine-brell.exe"));
    EXPECT_FALSE(is_file(temp / "missing"));
    EXPECT_FALSE(is_folder(temp / "missing"));
}

TEST_F(Files, NamesBeyondAsciiRoundTrip) {
    // The name mixes two-, three- and four-byte UTF-8 sequences; the four-byte one becomes a
    // surrogate pair in UTF-16.
    const std::string name = temp / "Zo\xC3\xAB \xE2\x9C\x93 \xF0\x9F\x98\x80";
    ASSERT_TRUE(write_file(name, "x"));
    EXPECT_TRUE(is_file(name));
    WIN32_FIND_DATAW data{};
    // FindFirstFileW reports the name as the file system stores it, so this checks the conversion
    // on the way in as well as from_wide on the way out.
    HANDLE find = ::FindFirstFileW(to_wide(temp / "Zo*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    ::FindClose(find);
    EXPECT_EQ(from_wide(data.cFileName), "Zo\xC3\xAB \xE2\x9C\x93 \xF0\x9F\x98\x80");
}

TEST_F(Files, WriteFileMayBeDeletedWhileOpen) {
    auto file = WriteFile::create(temp / "download.part");
    ASSERT_TRUE(file);
    const std::uint8_t bytes[] = {'a', 'b'};
    ASSERT_TRUE(file->write(bytes));
    ASSERT_TRUE(file->sync());
    EXPECT_EQ(read_file(temp / "download.part"), "ab");  // others may read meanwhile
    EXPECT_TRUE(file->close());
    // A second close succeeds too, while writing after close fails.
    EXPECT_TRUE(file->close());
    EXPECT_FALSE(file->write(bytes));
    auto again = WriteFile::create(temp / "download.part");
    ASSERT_TRUE(again);
    // The delete succeeds while `again` still holds the file open.
    EXPECT_TRUE(::DeleteFileW(to_wide(temp / "download.part").c_str()));
}

TEST_F(Files, PathsLongerThanMaxPathAreUsedWhole) {
    // Either separator, as a temporary folder's path may come.
    std::string folder = temp / "long";
    while (folder.size() <= MAX_PATH + 40) folder += "/a folder with a rather long name";
    // The loop appended 33-character segments until the path passed MAX_PATH + 40, that is 300
    // characters, so every call below works on a path longer than the classic limit.
    const std::string file = folder + "\\notes.txt";
    ASSERT_TRUE(create_folders(folder));
    EXPECT_TRUE(is_folder(folder));
    ASSERT_TRUE(write_file(file, "written whole"));
    EXPECT_TRUE(is_file(file));
    EXPECT_EQ(read_file(file), "written whole");
    ASSERT_TRUE(rename_replace(file, folder + "\\renamed.txt"));
    EXPECT_EQ(read_file(folder + "\\renamed.txt"), "written whole");
    EXPECT_TRUE(remove_file(folder + "\\renamed.txt"));
    EXPECT_FALSE(is_file(folder + "\\renamed.txt"));
}

std::string private_name(std::string_view what) {
    // The process id keeps names apart when several test processes share one temporary folder.
    return "tovarine-test-private-" + std::string(what) + "-" +
           std::to_string(::GetCurrentProcessId());
}

// The SIDs that the access list of a file or folder gives any right to.
std::vector<std::wstring> granted_to(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::vector<std::wstring> sids;
    // A failed read yields the single marker "(unreadable)", which the caller's check then rejects
    // as neither SID.
    if (::GetNamedSecurityInfoW(to_wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return {L"(unreadable)"};
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        // Only access-allowed entries count; denials and other entry types are skipped, since they
        // grant nothing.
        if (!::GetAce(dacl, i, &entry) ||
            static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        LPWSTR text = nullptr;
        ::ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart, &text);
        sids.push_back(text ? text : L"?");
        ::LocalFree(text);
    }
    // A null DACL means no access control, so everyone is reported.
    if (!dacl) sids.push_back(L"(everyone)");
    ::LocalFree(descriptor);
    return sids;
}

std::wstring user_sid() {
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    // The first GetTokenInformation call only reports the size needed; the second fills a buffer
    // of that size.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> info(size);
    ::GetTokenInformation(token, TokenUser, info.data(), size, &size);
    ::CloseHandle(token);
    LPWSTR text = nullptr;
    ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, &text);
    std::wstring sid = text ? text : L"";
    ::LocalFree(text);
    return sid;
}

TEST(PrivateFolder, IsMadeInTheTemporaryFolderForThisUserAlone) {
    const std::string name = private_name("new");
    auto folder = private_folder(name);
    ASSERT_TRUE(folder) << folder.error();
    // temp_folder ends in a backslash, so the name is appended as is.
    EXPECT_EQ(*folder, temp_folder() + name);
    EXPECT_TRUE(is_folder(*folder));
    // No one but the user has any right to it. (Windows shows the user alone; Wine, which makes a
    // folder's access list from its Unix mode, the user and the system.)
    for (const auto& sid : granted_to(*folder))
        EXPECT_TRUE(sid == user_sid() || sid == L"S-1-5-18") << from_wide(sid);
    // Found again, it is used.
    EXPECT_EQ(private_folder(name), folder);
    // RemoveDirectoryW only removes an empty folder, so this also shows that private_folder left
    // nothing in it.
    EXPECT_TRUE(::RemoveDirectoryW(to_wide(*folder).c_str()));
}

// Made in advance under a shared temporary folder so that another account may write to it, the
// folder is not used.
TEST(PrivateFolder, RefusesAFolderAnotherAccountMayWriteTo) {
    const std::string name = private_name("shared");
    const std::string path = temp_folder() + name;
    ASSERT_TRUE(::CreateDirectoryW(to_wide(path).c_str(), nullptr));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // A protected DACL giving full access, inherited by files and subfolders, to the user and to
    // Everyone (WD).
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        (L"D:P(A;OICI;FA;;;" + user_sid() + L")(A;OICI;FA;;;WD)").c_str(), SDDL_REVISION_1,
        &descriptor, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    EXPECT_EQ(::SetNamedSecurityInfoW(to_wide(path).data(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    ::LocalFree(descriptor);

    EXPECT_EQ(private_folder(name),
              fail("The folder " + path +
                   " is not one that only this user can reach, so the program does not use it."));
    EXPECT_TRUE(::RemoveDirectoryW(to_wide(path).c_str()));
}

TEST(TempFolder, IsAnExistingFolderEndingInABackslash) {
    const std::string temp = temp_folder();
    ASSERT_FALSE(temp.empty());
    // The trailing backslash is what lets callers append a name directly.
    EXPECT_EQ(temp.back(), '\\');
    EXPECT_TRUE(is_folder(temp));
}

}  // namespace
}  // namespace tovarine::platform
