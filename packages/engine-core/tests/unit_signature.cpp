// The signature check against minisign files made here with libsodium, so every field can be
// broken on purpose. The cross-check with the real minisign tool is in unit_signature_minisign.cpp.

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "engine/signature.hpp"

namespace tovarine::engine {
namespace {

// The engine's user-facing messages. They are compared with EXPECT_EQ, so any change of wording in
// the engine must be made here too.
const std::string not_base64 = "The key or signature is not valid base64.";
const std::string not_text = "The key or signature is not text.";
const std::string no_match = "The download does not match its signature. It was not installed.";
// invalid_encoding and unsupported are never returned alone. The tests below expect them after
// "The signature is not valid: " or "The update key is not valid: ".
const std::string invalid_encoding = "Invalid encoding in minisign data";
const std::string unsupported = "This signature algorithm is not supported by this implementation";

// Encodes with the standard alphabet and "=" padding. sodium_base64_ENCODED_LEN counts a
// terminating NUL as well. For the 3 bytes "ABC" it gives 5, and after the trim the result is
// "QUJD".
std::string b64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// The length is given explicitly, so zero bytes inside a key, hash or signature are kept rather
// than ending the string.
std::string as_text(const unsigned char* p, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// A signing key in minisign's layout, and the pieces of a signature file that tests take apart.
struct Signer {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    // Eight copies of the constructor's byte. Two Signers built with the same byte share this id
    // but still get separate key pairs.
    std::string key_id;

    // sodium_init returns 1, not a negative value, when libsodium is already set up. So building
    // several Signers in one test only aborts on a real failure.
    explicit Signer(char id_byte) : key_id(8, id_byte) {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk.data(), sk.data());
    }

    // The public key file has two lines: a comment, then base64 of 2 letters + 8 id bytes + 32 key
    // bytes = 42 bytes. The letters parameter lets a test mark the key "ED" or break it.
    std::string key_file(std::string_view letters = "Ed") const {
        return "untrusted comment: minisign public key test\n" +
               b64(std::string(letters) + key_id + as_text(pk.data(), pk.size())) + "\n";
    }
    // verify_download takes the key and signature as base64 of the whole file. The file's own
    // base64 line is therefore encoded a second time here.
    std::string key_text(std::string_view letters = "Ed") const { return b64(key_file(letters)); }

    // A detached signature over exactly the bytes given. It is always crypto_sign_BYTES (64) long,
    // so the length out-parameter is not needed.
    std::string sign(std::string_view message) const {
        std::array<unsigned char, crypto_sign_BYTES> sig{};
        crypto_sign_detached(sig.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             sk.data());
        return as_text(sig.data(), sig.size());
    }

    // Each field is kept apart, so a test can change one and rebuild the file with the others
    // intact.
    struct Parts {
        std::string letters, key_id, signature, trusted_comment, global;
        // The same line ending follows every line, the fourth included, so passing "\r\n" makes a
        // file with CRLF throughout.
        std::string file(std::string_view eol = "\n") const {
            return "untrusted comment: signature from test key" + std::string(eol) +
                   b64(letters + key_id + signature) + std::string(eol) +
                   "trusted comment: " + trusted_comment + std::string(eol) + b64(global) +
                   std::string(eol);
        }
        std::string text(std::string_view eol = "\n") const { return b64(file(eol)); }
    };

    Parts parts(std::string_view data, bool prehashed,
                std::string comment = "timestamp:1 file:x") const {
        Parts p;
        p.letters = prehashed ? "ED" : "Ed";
        p.key_id = key_id;
        if (prehashed) {
            std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
            crypto_generichash(hash.data(), hash.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            p.signature = sign(as_text(hash.data(), hash.size()));
        } else {
            p.signature = sign(data);
        }
        p.trusted_comment = std::move(comment);
        // The global signature covers the 64 signature bytes followed by the trusted comment,
        // without its "trusted comment: " prefix. Changing either one therefore breaks it.
        p.global = sign(p.signature + p.trusted_comment);
        return p;
    }
};

// Holds bytes such as 0xff that are not UTF-8, so the download is checked as raw bytes even though
// the key and signature must be text.
const std::string data = "MZ installer bytes \x01\x02\xff and more";

// The input is trimmed of white space at both ends, Unicode white space included, and then
// decoded. The result is returned as it is, so "w6k=" gives the two UTF-8 bytes of é.
TEST(DecodeBase64Text, AcceptsCanonicalBase64WithWhiteSpaceAround) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"", ""},
        {" \t\r\n", ""},
        {"  QUJD\r\n", "ABC"},
        {"\u00a0\u3000QUJD\u2028\u0085", "ABC"},  // Unicode white space, not only ASCII
        {"w6k=", "\u00e9"},
    };
    // ASSERT_TRUE ends the test at the first case that fails to decode, so *r is only read when a
    // value is present.
    for (const auto& c : cases) {
        auto r = decode_base64_text(c.in);
        ASSERT_TRUE(r.has_value()) << c.in;
        EXPECT_EQ(*r, c.out) << c.in;
    }
}

// Only white space inside the text, wrong or missing padding, nonzero leftover bits, the URL
// alphabet and stray characters are tried. The test expects each of them to give the same
// not_base64 text.
TEST(DecodeBase64Text, RejectsEverythingButCanonicalStandardBase64) {
    const std::string cases[] = {
        "QU\nJD",    // line break inside
        "QU JD",     // blank inside
        "QUJ",       // not a whole group
        "QQ",        // padding missing
        "QQ=",       // padding short
        "Q===",      // too much padding
        "QQ==QUJD",  // "=" in the middle
        "=QUJ",
        "QR==",  // bits without data that are not zero
        "QUJ=",
        "QU-_",  // the URL alphabet
        "QUJD!",
        "\u200bQUJD",  // a zero-width space is no white space
    };
    for (const auto& c : cases) {
        auto r = decode_base64_text(c);
        ASSERT_FALSE(r.has_value()) << c;
        EXPECT_EQ(r.error(), not_base64) << c;
    }
}

// Each case is valid base64, so the error that comes back is not_text rather than not_base64.
// Base64 is judged before UTF-8.
TEST(DecodeBase64Text, RejectsBytesThatAreNotUtf8) {
    const std::string cases[] = {
        "/w==",  // a lone 0xFF
        "7aCA",  // an encoded surrogate (ED A0 80)
        "wIA=",  // an overlong NUL (C0 80)
        "QcM=",  // a sequence cut short
    };
    for (const auto& c : cases) {
        auto r = decode_base64_text(c);
        ASSERT_FALSE(r.has_value()) << c;
        EXPECT_EQ(r.error(), not_text) << c;
    }
}

TEST(VerifyDownload, AcceptsPlainAndPrehashedSignatures) {
    Signer s('k');
    // Both forms verify against the same key_text marked "Ed". The key's letters do not have to
    // match the signature's.
    EXPECT_TRUE(verify_download(data, s.key_text(), s.parts(data, false).text()).has_value());
    EXPECT_TRUE(verify_download(data, s.key_text(), s.parts(data, true).text()).has_value());
    // An empty trusted comment, an empty file, a key marked "ED", CRLF line ends, white space
    // around the texts and lines after the fourth are all fine.
    EXPECT_TRUE(verify_download(data, s.key_text(), s.parts(data, true, "").text()).has_value());
    EXPECT_TRUE(verify_download("", s.key_text(), s.parts("", false).text()).has_value());
    EXPECT_TRUE(verify_download(data, s.key_text("ED"), s.parts(data, true).text()).has_value());
    EXPECT_TRUE(verify_download(data, s.key_text(), s.parts(data, false).text("\r\n")).has_value());
    // Leading and trailing white space on both texts is trimmed, as decode_base64_text does.
    EXPECT_TRUE(
        verify_download(data, " " + s.key_text() + "\n", "\t" + s.parts(data, true).text() + " ")
            .has_value());
    // file() already ends in a line feed. The extra text adds a fifth line and an empty sixth one,
    // and anything past the fourth line is ignored.
    EXPECT_TRUE(
        verify_download(data, s.key_text(), b64(s.parts(data, true).file() + "extra line\n\n"))
            .has_value());
}

// Every kind of mismatch, whether in the data, the key, the id, either signature or the letters,
// is expected to give exactly no_match. No case is reported as a format error.
TEST(VerifyDownload, AnyMismatchAnswersTheSameText) {
    Signer s('k');
    Signer other('o');
    // Has the same key_id as s but a different key pair, so a matching id alone must not be
    // enough.
    Signer same_id('k');  // another key that claims the first one's id
    auto good = s.parts(data, true);
    std::string changed = data;
    // Flips the lowest bit of byte 3. In "MZ installer" that turns 'i' (0x69) into 'h' (0x68).
    changed[3] ^= 1;

    struct Case {
        const char* what;
        std::string bytes, key, sig;
    };
    std::vector<Case> cases = {
        {"changed byte, prehashed", changed, s.key_text(), good.text()},
        {"changed byte, plain", changed, s.key_text(), s.parts(data, false).text()},
        {"one byte more", data + "x", s.key_text(), good.text()},
        {"other key", data, other.key_text(), good.text()},
        {"other key with the same id", data, same_id.key_text(), good.text()},
    };
    // Copies the good parts, applies one change and keeps the original data and key. That change
    // is then the only possible cause of the failure.
    auto tweak = [&](const char* what, auto change) {
        auto p = good;
        change(p);
        cases.push_back({what, data, s.key_text(), p.text()});
    };
    tweak("changed trusted comment", [](auto& p) { p.trusted_comment[0] ^= 1; });
    // One extra blank at the end is enough to fail, since the global signature covers the whole
    // comment.
    tweak("longer trusted comment", [](auto& p) { p.trusted_comment += " "; });
    tweak("bad global signature", [](auto& p) { p.global[10] ^= 1; });
    tweak("bad signature", [](auto& p) { p.signature[0] ^= 1; });
    tweak("other key id", [](auto& p) { p.key_id[0] ^= 1; });
    // Only the letters change, so the signature is checked over the data instead of its hash. The
    // result must be a mismatch, not an unsupported form.
    tweak("prehashed relabelled plain", [](auto& p) { p.letters = "Ed"; });
    // A correct signature of the comment alone must still fail. The global signature has to cover
    // the signature bytes before the comment.
    tweak("global signature over the comment alone",
          [&](auto& p) { p.global = s.sign(p.trusted_comment); });
    {
        // Built in its own block because good is prehashed, and this case needs a plain signature
        // relabelled "ED".
        auto p = s.parts(data, false);
        p.letters = "ED";
        cases.push_back({"plain relabelled prehashed", data, s.key_text(), p.text()});
    }

    for (const auto& c : cases) {
        auto r = verify_download(c.bytes, c.key, c.sig);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), no_match) << c.what;
    }
}

TEST(VerifyDownload, SignatureThatIsNoMinisignSignature) {
    Signer s('k');
    auto good = s.parts(data, false);
    // Puts a line feed after every line, the last included, and then applies the outer base64 that
    // verify_download expects.
    auto lines = [&](std::vector<std::string> ls) {
        std::string f;
        for (auto& l : ls) f += l + "\n";
        return b64(f);
    };
    // Base64 of the 74-byte line. The cases below cut it to 73 bytes or lengthen it to 75.
    const std::string line2 = b64(good.letters + good.key_id + good.signature);
    const std::string line3 = "trusted comment: " + good.trusted_comment;
    const std::string line4 = b64(good.global);

    struct Case {
        const char* what;
        std::string sig;
        std::string err;
    };
    std::vector<Case> cases = {
        {"empty", "", invalid_encoding},
        {"blanks only", "   ", invalid_encoding},
        {"three lines", lines({"c", line2, line3}), invalid_encoding},
        {"three lines, no final line feed", b64("c\n" + line2 + "\n" + line3), invalid_encoding},
        {"line 2 not base64", lines({"c", line2 + "!", line3, line4}), invalid_encoding},
        {"line 2 of 73 bytes",
         lines({"c", b64((good.letters + good.key_id + good.signature).substr(1)), line3, line4}),
         invalid_encoding},
        {"line 2 of 75 bytes",
         lines({"c", b64(good.letters + good.key_id + good.signature + "x"), line3, line4}),
         invalid_encoding},
        {"line 3 without prefix", lines({"c", line2, good.trusted_comment, line4}),
         invalid_encoding},
        {"line 3 prefix in capitals", lines({"c", line2, "Trusted comment: x", line4}),
         invalid_encoding},
        {"line 3 prefix without blank", lines({"c", line2, "trusted comment:x", line4}),
         invalid_encoding},
        {"line 4 of 63 bytes", lines({"c", line2, line3, b64(good.global.substr(1))}),
         invalid_encoding},
        {"line 4 not base64", lines({"c", line2, line3, "x"}), invalid_encoding},
        {"line 4 empty", lines({"c", line2, line3, ""}), invalid_encoding},
        {"carriage return alone", b64("c\r" + line2 + "\r" + line3 + "\r" + line4 + "\r"),
         invalid_encoding},
        {"letters Xd", lines({"c", b64("Xd" + good.key_id + good.signature), line3, line4}),
         unsupported},
        {"letters Ee", lines({"c", b64("Ee" + good.key_id + good.signature), line3, line4}),
         unsupported},
        {"letters ed", lines({"c", b64("ed" + good.key_id + good.signature), line3, line4}),
         unsupported},
        // Lengths are looked at before the letters.
        {"letters Xd, 73 bytes",
         lines({"c", b64("Xd" + good.key_id + good.signature.substr(1)), line3, line4}),
         invalid_encoding},
        {"letters Xd, line 3 broken",
         lines({"c", b64("Xd" + good.key_id + good.signature), "x", line4}), invalid_encoding},
    };
    for (const auto& c : cases) {
        auto r = verify_download(data, s.key_text(), c.sig);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), "The signature is not valid: " + c.err) << c.what;
    }
}

TEST(VerifyDownload, KeyThatIsNoMinisignKey) {
    Signer s('k');
    const std::string sig = s.parts(data, false).text();
    // The decoded key line, 2 + 8 + 32 = 42 bytes. The cases cut it to 41, lengthen it to 43,
    // replace its letters, or put it first without a comment line above it.
    const std::string key_line_bin = "Ed" + s.key_id + as_text(s.pk.data(), s.pk.size());
    struct Case {
        const char* what;
        std::string key;
        std::string err;
    };
    // Every failure here carries the prefix "The update key is not valid: ". Letters other than
    // "Ed" or "ED" on a 42-byte line give unsupported.
    const Case cases[] = {
        {"empty", "", invalid_encoding},
        {"one line", b64("untrusted comment: k\n"), invalid_encoding},
        {"key line first", b64(b64(key_line_bin) + "\n"), invalid_encoding},
        {"key line of 41 bytes", b64("c\n" + b64(key_line_bin.substr(1)) + "\n"), invalid_encoding},
        {"key line of 43 bytes", b64("c\n" + b64(key_line_bin + "x") + "\n"), invalid_encoding},
        {"key line not base64", b64("c\n" + b64(key_line_bin).substr(1) + "\n"), invalid_encoding},
        {"letters Fd", b64("c\n" + b64("Fd" + key_line_bin.substr(2)) + "\n"), unsupported},
        {"letters Ex", b64("c\n" + b64("Ex" + key_line_bin.substr(2)) + "\n"), unsupported},
    };
    for (const auto& c : cases) {
        auto r = verify_download(data, c.key, sig);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), "The update key is not valid: " + c.err) << c.what;
    }
    // Without a final line feed the key is still two lines.
    EXPECT_TRUE(verify_download(data, b64("c\n" + b64(key_line_bin)), sig).has_value());
}

// The cases fix an order. The key's base64, then its UTF-8, then its minisign content are all
// judged before anything about the signature. For example, a key that is not a minisign key wins
// over a signature that is not even base64. The texts not_base64 and not_text do not say which of
// the two inputs was at fault.
TEST(VerifyDownload, ReportsTheKeyBeforeTheSignatureAndBase64BeforeContent) {
    Signer s('k');
    const std::string good_sig = s.parts(data, true).text();
    struct Case {
        const char* what;
        std::string key, sig, err;
    };
    const Case cases[] = {
        {"both not base64", "??", "??", not_base64},
        {"key not text, signature not base64", "/w==", "??", not_text},
        {"key no minisign key, signature not base64", b64("c\n"), "??",
         "The update key is not valid: " + invalid_encoding},
        {"key good, signature not base64", s.key_text(), good_sig + "=", not_base64},
        {"key good, signature not text", s.key_text(), "/w==", not_text},
        {"key not base64, signature good", s.key_text().substr(1), good_sig, not_base64},
        {"signature of one line", s.key_text(), b64("c\n"),
         "The signature is not valid: " + invalid_encoding},
    };
    for (const auto& c : cases) {
        auto r = verify_download(data, c.key, c.sig);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), c.err) << c.what;
    }
}

// The check fed a piece at a time, as a download feeds it, gives the whole check's verdict: for
// good, changed, cut and lengthened bytes, both signature forms, and texts with faults.
TEST(DownloadCheck, PiecesGiveTheVerdictOfTheWholeCopy) {
    Signer s('k');
    Signer other('o');
    // 300,000 bytes, well over the largest piece below. Byte i is i * 7919 % 251, so byte 1 is
    // 7919 - 31 * 251 = 138.
    std::string bytes(300'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
    std::string changed = bytes;
    changed[150'000] ^= 1;
    const std::string cut = bytes.substr(0, bytes.size() - 1);

    struct Case {
        const char* what;
        std::string bytes, key, sig;
        bool pieces;  // fed in pieces, else checked whole
    };
    std::vector<Case> cases;
    // For the good, changed, cut, lengthened, empty and other-key cases, hashes_pieces is expected
    // to be true only for the prehashed form. The cases with faulty texts expect false in both
    // iterations.
    for (bool prehashed : {true, false}) {
        const std::string sig = s.parts(bytes, prehashed).text();
        const std::string key = s.key_text();
        cases.push_back({"good", bytes, key, sig, prehashed});
        cases.push_back({"changed byte", changed, key, sig, prehashed});
        cases.push_back({"cut short", cut, key, sig, prehashed});
        cases.push_back({"one byte more", bytes + "x", key, sig, prehashed});
        cases.push_back({"empty", "", key, sig, prehashed});
        cases.push_back({"other key", bytes, other.key_text(), sig, prehashed});
        cases.push_back({"key not base64", bytes, key.substr(1), sig, false});
        cases.push_back({"key no minisign key", bytes, b64("c\n"), sig, false});
        cases.push_back({"signature not text", bytes, key, "/w==", false});
        cases.push_back({"signature of one line", bytes, key, b64("c\n"), false});
    }
    // An empty download with a prehashed signature must also work piece by piece, where every
    // piece fed is empty.
    cases.push_back({"empty, signed empty", "", s.key_text(), s.parts("", true).text(), true});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // verify_download over the whole copy is the reference verdict. Both ways of using
        // DownloadCheck must equal it, error text included.
        const auto whole = verify_download(c.bytes, c.key, c.sig);
        const auto span =
            std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        // The check is built from the two texts alone, before any bytes. verdict is called on it
        // first, and the same object is then fed the pieces.
        DownloadCheck check(c.key, c.sig);
        ASSERT_EQ(check.hashes_pieces(), c.pieces);
        EXPECT_EQ(check.verdict(span), whole);
        if (!c.pieces) continue;
        // Uneven pieces, an empty one among them.
        std::size_t at = 0;
        for (std::size_t step :
             {std::size_t{1}, std::size_t{0}, std::size_t{7}, std::size_t{65'536}}) {
            // The min keeps at within the span. For the empty download every step becomes 0, so no
            // subspan reaches past the end.
            step = std::min(step, span.size() - at);
            check.add(span.subspan(at, step));
            at += step;
        }
        // The rest of the bytes, which is empty when the steps already used them all.
        check.add(span.subspan(at));
        EXPECT_EQ(check.finish(), whole);
    }
}

}  // namespace
}  // namespace tovarine::engine
