// The signature check under Wine, built with the Windows libsodium, against signatures that the
// real minisign tool made of the same payload: the prehashed form, the legacy form, and changed
// bytes.

#include "engine/signature.hpp"
#include "sandbox.hpp"
#include "support/windows/servers.hpp"

namespace tovarine::engine {
namespace {

using testing::servers;

TEST(WineSignature, MinisignSignaturesOfBothFormsAndTamperedBytes) {
    auto payload = platform::read_file(servers().payload_file);
    ASSERT_TRUE(payload.has_value()) << payload.error();
    std::string tampered = *payload;
    tampered[tampered.size() / 2] ^= 0x01;
    const std::string no_match = "The download does not match its signature. It was not installed.";

    for (const std::string* signature :
         {&servers().prehashed_signature, &servers().legacy_signature}) {
        auto genuine = verify_download(*payload, servers().public_key, *signature);
        EXPECT_TRUE(genuine.has_value()) << genuine.error();
        auto changed = verify_download(tampered, servers().public_key, *signature);
        ASSERT_FALSE(changed.has_value());
        EXPECT_EQ(changed.error(), no_match);
    }
}

}  // namespace
}  // namespace tovarine::engine
