#pragma once
// The signature check of a downloaded installer: minisign (Ed25519) signatures, both the plain form
// over the file's bytes ("Ed") and the form over their BLAKE2b-512 hash ("ED").
//
// The public key and the signature both arrive as standard base64 of the whole minisign file, line
// breaks included, on one line.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tovarine::engine {

// The text for a download that differs from its signature, whatever the reason.
inline constexpr std::string_view kDownloadDoesNotMatch =
    "The download does not match its signature. It was not installed.";

// Trims Unicode white space from both ends, decodes the rest as canonical standard base64 and
// answers it as text. Faults: "The key or signature is not valid base64." and "The key or signature
// is not text."
Result<std::string> decode_base64_text(std::string_view text);

// Succeeds when `bytes` carry a valid signature made with the key. The key is looked at before the
// signature, and a signature that does not verify, for whatever reason, answers "The download does
// not match its signature. It was not installed." The bytes are read where they lie.
Result<void> verify_download(std::span<const std::uint8_t> bytes, std::string_view key_text,
                             std::string_view signature_text);

// The same check split so that a download can be hashed while it arrives. Made from the two texts
// before the bytes exist: it reads them at once and keeps what it finds, and answers any fault of
// theirs only from verdict(), in the order verify_download gives it.
//
// For a signature over the BLAKE2b-512 hash of the bytes ("ED"), the bytes may be fed in order, a
// piece at a time, with add(), and finish() gives the verdict over everything fed. Otherwise (and
// for an "ED" signature as well) verdict() checks a whole span of bytes at once.
//
// One object is used by one thread at a time; add() and finish() may run on another thread than
// the one that made it, with the hand-over ordered by the caller.
class DownloadCheck {
  public:
    DownloadCheck(std::string_view key_text, std::string_view signature_text);
    DownloadCheck(DownloadCheck&&) noexcept;
    DownloadCheck& operator=(DownloadCheck&&) noexcept;
    ~DownloadCheck();

    // True when both texts are good and the signature is over the hash of the bytes, so that they
    // can be fed with add().
    bool hashes_pieces() const;

    // Feeds the next bytes to the hash. Only when hashes_pieces().
    void add(std::span<const std::uint8_t> bytes);

    // The verdict over every byte fed with add(): the texts' fault, or whether the signature
    // matches. Only when hashes_pieces(), once.
    Result<void> finish();

    // The verdict over `bytes` whole, exactly verify_download's. Feeds nothing.
    Result<void> verdict(std::span<const std::uint8_t> bytes) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

inline Result<void> verify_download(std::string_view bytes, std::string_view key_text,
                                    std::string_view signature_text) {
    return verify_download(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), key_text,
        signature_text);
}

}  // namespace tovarine::engine
