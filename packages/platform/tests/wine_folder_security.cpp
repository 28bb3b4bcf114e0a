// Whether a folder's owner and access list let anyone but the user write to it, judged on
// descriptors written as SDDL for an account whose SIDs are made up. (Wine keeps no descriptor of
// its own for a file: it shows one made from the file's Unix owner and mode, so only the judgement
// itself is tested on these.)

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <string>
#include <vector>

#include "platform/wide.hpp"
#include "windows/folder_security.hpp"

namespace tovarine::platform::folder_security {
namespace {

constexpr const wchar_t* user = L"S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr const wchar_t* other = L"S-1-5-21-1004336348-1177238915-682003330-1002";

std::vector<unsigned char> sid(const std::wstring& text) {
    PSID sid = nullptr;
    if (!::ConvertStringSidToSidW(text.c_str(), &sid)) return {};
    const auto* bytes = static_cast<const unsigned char*>(sid);
    std::vector<unsigned char> copy(bytes, bytes + ::GetLengthSid(sid));
    ::LocalFree(sid);
    return copy;
}

// %U stands for the user, %O for another account.
bool judged_only_user(std::wstring sddl, const Account& account) {
    for (auto [mark, value] : {std::pair{L"%U", user}, std::pair{L"%O", other}})
        for (auto at = sddl.find(mark); at != std::wstring::npos; at = sddl.find(mark))
            sddl.replace(at, 2, value);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        << from_wide(sddl);
    const bool judged = descriptor && only_user_may_write(descriptor, account);
    ::LocalFree(descriptor);
    return judged;
}

TEST(FolderSecurity, OnlyTheUserMayWrite) {
    const Account account{sid(user), sid(user)};
    struct Case {
        const wchar_t* sddl;
        bool only_user;
    };
    const Case cases[] = {
        // As the program makes it.
        {L"O:%UD:P(A;OICI;FA;;;%U)", true},
        // As a folder in the user's own temporary folder inherits it.
        {L"O:%UD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;%U)", true},
        // Others may read; denials only take away; the creator of a file in it is the user.
        {L"O:%UD:P(A;OICI;FA;;;%U)(A;OICI;0x1200a9;;;WD)", true},
        {L"O:%UD:P(D;OICI;FA;;;WD)(A;OICI;FA;;;%U)", true},
        {L"O:%UD:P(A;OICI;FA;;;%U)(A;OICIIO;FA;;;CO)", true},
        // Made by another account, or by the administrators for a user who is not one.
        {L"O:%OD:P(A;OICI;FA;;;%U)", false},
        {L"O:BAD:P(A;OICI;FA;;;%U)", false},
        // Another account may write: every right, adding a file, writing files made in it
        // (inherited only), changing the access list.
        {L"O:%UD:P(A;OICI;FA;;;%U)(A;OICI;FA;;;WD)", false},
        {L"O:%UD:P(A;OICI;FA;;;%U)(A;;0x2;;;AU)", false},
        {L"O:%UD:P(A;OICI;FA;;;%U)(A;OICIIO;GW;;;BU)", false},
        {L"O:%UD:P(A;OICI;FA;;;%U)(A;OICI;0x40000;;;%O)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(judged_only_user(c.sddl, account), c.only_user) << from_wide(c.sddl);

    // No access list at all lets everyone in. (Built by hand: Wine reads "D:NO_ACCESS_CONTROL" as
    // an empty list, which lets no one in.)
    SECURITY_DESCRIPTOR open{};
    auto owner = sid(user);
    ASSERT_TRUE(::InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(::SetSecurityDescriptorOwner(&open, owner.data(), FALSE));
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
    EXPECT_FALSE(only_user_may_write(&open, account));

    // An elevated administrator's new folders belong to the Administrators group.
    const Account elevated{sid(user), sid(L"BA")};
    EXPECT_TRUE(judged_only_user(L"O:BAD:P(A;OICI;FA;;;%U)", elevated));
    EXPECT_FALSE(judged_only_user(L"O:%OD:P(A;OICI;FA;;;%U)", elevated));
}

TEST(FolderSecurity, ANewFolderIsTheUsersAlone) {
    const Account account{sid(user), sid(user)};
    EXPECT_EQ(user_only_sddl(account),
              std::wstring(L"O:") + user + L"D:P(A;OICI;FA;;;" + user + L")");
    EXPECT_TRUE(judged_only_user(user_only_sddl(account), account));
}

}  // namespace
}  // namespace tovarine::platform::folder_security
