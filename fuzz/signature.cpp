// The minisign key and signature texts and verify_download. The first byte picks the form (its
// value modulo 2, so "F" and "T" in seeds):
//   F  the rest is the key file, the signature file and the signed bytes, split at NUL bytes; the
//      target gives both files to verify_download as base64, as the program receives them
//   T  the same three parts, the key and the signature already as their base64 texts
// A text's base64 decodes to the text itself when the text is Unicode, and otherwise fails as not
// text. Whenever a signature verifies, the same signature over bytes one byte longer or with one
// byte changed does not.

#include "engine/signature.hpp"

#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "platform/text.hpp"

namespace engine = tovarine::engine;
using tovarine::fuzz::check;

namespace {

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto n = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16 |
                       static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8 |
                       static_cast<std::uint8_t>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(n >> shift) & 63]);
    }
    if (const std::size_t left = bytes.size() - i; left > 0) {
        std::uint32_t n = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16;
        if (left == 2)
            n |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(left == 2 ? alphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

void check_text_round_trip(std::string_view text) {
    const auto decoded = engine::decode_base64_text(base64(text));
    if (tovarine::platform::is_unicode(text)) {
        check(decoded.has_value() && *decoded == text, "base64 of a text decodes to the text",
              decoded.value_or(decoded ? "" : decoded.error()), text);
    } else {
        check(!decoded && decoded.error() == "The key or signature is not text.",
              "base64 of bytes that are not Unicode is not text",
              decoded ? *decoded : decoded.error());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto parts = tovarine::fuzz::split_parts(tovarine::fuzz::text_of(data + 1, size - 1), 3);
    const std::string_view key = parts[0];
    const std::string_view signature = parts.size() > 1 ? parts[1] : std::string_view();
    const std::string_view bytes = parts.size() > 2 ? parts[2] : std::string_view();

    std::string key_text(key), signature_text(signature);
    if (data[0] % 2 == 0) {  // F
        key_text = base64(key);
        signature_text = base64(signature);
        check_text_round_trip(key);
        check_text_round_trip(signature);
    } else {  // T
        (void)engine::decode_base64_text(key);
        (void)engine::decode_base64_text(signature);
    }

    if (!engine::verify_download(bytes, key_text, signature_text)) return 0;
    std::string longer(bytes);
    longer.push_back('\n');
    check(!engine::verify_download(longer, key_text, signature_text),
          "a signature does not verify bytes with one more byte");
    if (!bytes.empty()) {
        std::string changed(bytes);
        changed[changed.size() / 2] ^= 0x01;
        check(!engine::verify_download(changed, key_text, signature_text),
              "a signature does not verify bytes with one byte changed");
    }
    return 0;
}
