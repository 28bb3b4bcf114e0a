#pragma once
// The signature check of a downloaded installer: minisign (Ed25519) signatures, both the plain form
// over the file's bytes ("Ed") and the form over their BLAKE2b-512 hash ("ED").
//
// The public key and the signature both arrive as standard base64 of the whole minisign file, line
// breaks included, on one line.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tovarine::engine {

// Trims Unicode white space from both ends, decodes the rest as canonical standard base64 and
// answers it as text. Faults: "The key or signature is not valid base64." and "The key or signature
// is not text."
Result<std::string> decode_base64_text(std::string_view text);

// Succeeds when `bytes` carry a valid signature made with the key. The key is looked at before the
// signature, and a signature that does not verify, for whatever reason, answers "The download does
// not match its signature. It was not installed." The bytes are read where they lie.
Result<void> verify_download(std::span<const std::uint8_t> bytes, std::string_view key_text,
                             std::string_view signature_text);

inline Result<void> verify_download(std::string_view bytes, std::string_view key_text,
                                    std::string_view signature_text) {
    return verify_download(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), key_text,
        signature_text);
}

}  // namespace tovarine::engine
