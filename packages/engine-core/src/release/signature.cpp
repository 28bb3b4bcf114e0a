/*
 * Verifies a download against a minisign public key and signature, each supplied as base64 of the
 * minisign file's text. decode_base64_text unwraps that outer base64, parse_public_key and
 * parse_signature read the inner lines, and verify_message checks the Ed25519 signature and then
 * the global signature. DownloadCheck parses both texts once at construction and keeps the first
 * fault to report later. verdict checks a whole buffer, while add and finish build a prehashed
 * ("ED") signature's BLAKE2b digest piece by piece. verify_download is the one-shot form of
 * verdict.
 */
#include "engine/signature.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/text.hpp"

namespace tovarine::engine {

namespace {

// The first two come from decode_base64_text; bad_key and bad_signature prefix the parser's own
// text so the message shows which of the two texts failed.
constexpr std::string_view not_base64 = "The key or signature is not valid base64.";
constexpr std::string_view not_text = "The key or signature is not text.";
constexpr std::string_view bad_key = "The update key is not valid: ";
constexpr std::string_view bad_signature = "The signature is not valid: ";

// The verifier's own texts for what parsing finds.
constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
constexpr std::string_view unsupported_algorithm =
    "This signature algorithm is not supported by this implementation";

constexpr std::string_view trusted_prefix = "trusted comment: ";

// A decoded key or signature line is a two-byte algorithm tag, the eight-byte key id, then the key
// or signature bytes.
constexpr std::size_t key_id_bytes = 8;
constexpr std::size_t key_line_bytes = 2 + key_id_bytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t signature_line_bytes = 2 + key_id_bytes + crypto_sign_BYTES;     // 74

// libsodium picks its fastest BLAKE2b and Ed25519 code at initialisation; without it the
// portable code runs. Initialising more than once is harmless and thread safe.
void init_sodium() {
    // The function-local static makes sodium_init run on the first call only; later calls return
    // at once.
    [[maybe_unused]] static const int once = sodium_init();
}

// The lines of a minisign file: split at line feeds, a carriage return right before a line feed
// dropped with it; a line feed at the very end starts no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
    // For "a\r\nb\n" this yields "a" and "b", and "a\nb" gives the same. A "\r" not followed by a
    // line feed stays in the line. An empty text yields no lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

struct PublicKey {
    std::array<std::uint8_t, key_id_bytes> key_id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": signed over the BLAKE2b-512 hash of the bytes
    std::array<std::uint8_t, key_id_bytes> key_id{};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

Result<PublicKey> parse_public_key(std::string_view text) {
    auto lines = split_lines(text);
    // The first line, the untrusted comment, is never read; the second holds the key in base64.
    if (lines.size() < 2) return fail(std::string(invalid_encoding));
    auto bin = platform::decode_base64(lines[1]);
    if (!bin || bin->size() != key_line_bytes) return fail(std::string(invalid_encoding));
    // Size is checked first, so a wrong length is an encoding error; only a correctly sized line
    // with a tag other than "Ed" or "ED" counts as an unsupported algorithm.
    if ((*bin)[0] != 'E' || ((*bin)[1] != 'd' && (*bin)[1] != 'D')) {
        return fail(std::string(unsupported_algorithm));
    }
    PublicKey key;
    std::memcpy(key.key_id.data(), bin->data() + 2, key_id_bytes);
    std::memcpy(key.key.data(), bin->data() + 2 + key_id_bytes, key.key.size());
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    auto lines = split_lines(text);
    // The four lines are untrusted comment, signature, trusted comment and global signature; any
    // further lines are ignored.
    if (lines.size() < 4) return fail(std::string(invalid_encoding));
    auto bin = platform::decode_base64(lines[1]);
    if (!bin || bin->size() != signature_line_bytes) return fail(std::string(invalid_encoding));
    if (!lines[2].starts_with(trusted_prefix)) return fail(std::string(invalid_encoding));
    auto global = platform::decode_base64(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) return fail(std::string(invalid_encoding));
    if ((*bin)[0] != 'E' || ((*bin)[1] != 'd' && (*bin)[1] != 'D')) {
        return fail(std::string(unsupported_algorithm));
    }
    Signature sig;
    // Only the tag's second letter picks the mode: "D" means the digest was signed, "d" the raw
    // bytes.
    sig.prehashed = (*bin)[1] == 'D';
    std::memcpy(sig.key_id.data(), bin->data() + 2, key_id_bytes);
    std::memcpy(sig.signature.data(), bin->data() + 2 + key_id_bytes, sig.signature.size());
    // Everything after the 17-character prefix is kept byte for byte, trailing spaces included,
    // because the global signature covers exactly these bytes.
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    std::memcpy(sig.global_signature.data(), global->data(), sig.global_signature.size());
    return sig;
}

// Ed25519 over the message the signature covers, then the global signature, which covers the
// signature and the trusted comment, so that neither can be swapped for another.
bool verify_message(std::span<const std::uint8_t> message, const PublicKey& key,
                    const Signature& sig) {
    init_sodium();
    // A signature made under another key id fails here without any cryptographic work.
    if (sig.key_id != key.key_id) return false;
    if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(),
                                    key.key.data()) != 0) {
        return false;
    }
    // The global message is the 64 signature bytes followed directly by the trusted comment's
    // bytes, with no separator.
    std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
    global_message.insert(global_message.end(), sig.trusted_comment.begin(),
                          sig.trusted_comment.end());
    return crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(),
                                       global_message.size(), key.key.data()) == 0;
}

using Digest = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;

bool verify(std::span<const std::uint8_t> bytes, const PublicKey& key, const Signature& sig) {
    init_sodium();
    if (!sig.prehashed) return verify_message(bytes, key, sig);
    Digest hash{};
    // Prehashed signatures cover the 64-byte unkeyed BLAKE2b digest of the whole input instead of
    // the input itself.
    crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
    return verify_message(hash, key, sig);
}

}  // namespace

Result<std::string> decode_base64_text(std::string_view text) {
    // Surrounding Unicode white space is trimmed first, so a key pasted with a trailing newline
    // still decodes; the decoded bytes must also be valid Unicode text.
    auto bin = platform::decode_base64(platform::trim_unicode_white_space(text));
    if (!bin) return fail(std::string(not_base64));
    std::string decoded(bin->begin(), bin->end());
    if (!platform::is_unicode(decoded)) return fail(std::string(not_text));
    return decoded;
}

struct DownloadCheck::State {
    // The texts' fault, in the order the check reports them; none when both are good.
    std::optional<ErrorText> fault;
    PublicKey key;
    Signature signature;
    // Running BLAKE2b state, set up by the constructor only for prehashed signatures and fed by
    // add.
    crypto_generichash_state hash;
};

// Each step stops at the first failure and stores it in fault, so the key text's problems are
// reported before the signature text's; key and signature keep their default values once a fault
// is set.
DownloadCheck::DownloadCheck(std::string_view key_text, std::string_view signature_text)
    : state_(std::make_unique<State>()) {
    init_sodium();
    State& s = *state_;
    auto key_file = decode_base64_text(key_text);
    if (!key_file) {
        s.fault = std::move(key_file.error());
        return;
    }
    auto key = parse_public_key(*key_file);
    if (!key) {
        s.fault = std::string(bad_key) + key.error();
        return;
    }
    auto signature_file = decode_base64_text(signature_text);
    if (!signature_file) {
        s.fault = std::move(signature_file.error());
        return;
    }
    auto signature = parse_signature(*signature_file);
    if (!signature) {
        s.fault = std::string(bad_signature) + signature.error();
        return;
    }
    s.key = *key;
    s.signature = std::move(*signature);
    if (s.signature.prehashed)
        crypto_generichash_init(&s.hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

DownloadCheck::DownloadCheck(DownloadCheck&&) noexcept = default;
DownloadCheck& DownloadCheck::operator=(DownloadCheck&&) noexcept = default;
DownloadCheck::~DownloadCheck() = default;

// True only when both texts parsed and the signature is prehashed, the one case where the
// constructor set up the hash state for add.
bool DownloadCheck::hashes_pieces() const {
    return !state_->fault && state_->signature.prehashed;
}

void DownloadCheck::add(std::span<const std::uint8_t> bytes) {
    crypto_generichash_update(&state_->hash, bytes.data(), bytes.size());
}

// A stored fault is reported before any hashing; otherwise the finalised digest is checked as the
// prehashed message.
Result<void> DownloadCheck::finish() {
    if (state_->fault) return fail(*state_->fault);
    Digest hash{};
    crypto_generichash_final(&state_->hash, hash.data(), hash.size());
    if (!verify_message(hash, state_->key, state_->signature))
        return fail(std::string(kDownloadDoesNotMatch));
    return {};
}

// Checks a complete buffer and handles both modes, since verify hashes the bytes itself when the
// signature is prehashed.
Result<void> DownloadCheck::verdict(std::span<const std::uint8_t> bytes) const {
    if (state_->fault) return fail(*state_->fault);
    if (!verify(bytes, state_->key, state_->signature))
        return fail(std::string(kDownloadDoesNotMatch));
    return {};
}

Result<void> verify_download(std::span<const std::uint8_t> bytes, std::string_view key_text,
                             std::string_view signature_text) {
    // A temporary check gives its verdict, so parse faults and mismatches come back exactly as
    // from DownloadCheck.
    return DownloadCheck(key_text, signature_text).verdict(bytes);
}

}  // namespace tovarine::engine
