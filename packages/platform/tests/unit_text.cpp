// UTF-8, WTF-8 and UTF-16 text, Unicode white space.

#include <gtest/gtest.h>

#include "platform/text.hpp"

namespace tovarine::platform {
namespace {

// The values are written as ints so that bytes above 0x7F need no cast in each case. Each one is
// narrowed to a single byte.
std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<std::uint8_t> out;
    for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// Input is UTF-16 little-endian, low byte first, so {0xE9, 0} is one unit. A high surrogate
// followed by a low one becomes one four-byte UTF-8 character. A surrogate without its partner, on
// either side or in the wrong order, becomes one replacement character per unit.
TEST(Utf16Lossy, DecodesPairsAndReplacesWhatIsBroken) {
    struct Case {
        std::vector<std::uint8_t> in;
        std::string out;
    };
    const Case cases[] = {
        {bytes({}), ""},
        {bytes({'A', 0, 'b', 0}), "Ab"},
        {bytes({'A', 0, 'b'}), "A"},                                      // odd last byte dropped
        {bytes({0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE}), "é\xF0\x9F\x98\x80"},  // é, U+1F600
        {bytes({0x3D, 0xD8, 'x', 0}), "\xEF\xBF\xBDx"},                   // lone high surrogate
        {bytes({0x00, 0xDE}), "\xEF\xBF\xBD"},                            // lone low surrogate
        {bytes({0x00, 0xDE, 0x3D, 0xD8}), "\xEF\xBF\xBD\xEF\xBF\xBD"},    // reversed pair
        {bytes({0, 0, 'a', 0, 0, 0}), std::string("\0a\0", 3)},           // NULs are kept here
    };
    for (const Case& c : cases) EXPECT_EQ(utf16le_to_utf8_lossy(c.in), c.out);
}

// WTF-8 writes each lone surrogate as a three-byte sequence of its own instead of replacing it, so
// converting back gives the exact units. The samples include lone high and low surrogates and a
// pair at the top of the range.
TEST(Wtf8, RoundTripsEveryUtf16StringIncludingLoneSurrogates) {
    const std::u16string samples[] = {
        u"",
        u"C:\\Users\\Zoë",
        u"\U0001F600",
        std::u16string{0xD800},
        std::u16string{u'a', 0xDC00, u'b', 0xD83D},
        std::u16string{0xDBFF, 0xDFFF},
    };
    for (const auto& units : samples) {
        const std::string text = utf16_to_wtf8(units);
        EXPECT_EQ(wtf8_to_utf16(text), units);
    }
    // The lone 0xD800 becomes ED A0 80, which is_unicode rejects. WTF-8 output is therefore valid
    // UTF-8 only when no lone surrogate is in it.
    EXPECT_EQ(utf16_to_wtf8(std::u16string{0xD800}), "\xED\xA0\x80");
    EXPECT_FALSE(is_unicode(utf16_to_wtf8(std::u16string{0xD800})));
    EXPECT_TRUE(is_unicode(utf16_to_wtf8(u"Zoë \U0001F600")));
    // Bytes that are not WTF-8 at all become U+FFFD.
    EXPECT_EQ(wtf8_to_utf16("a\xFF"
                            "b"),
              u"a\uFFFDb");
    // The string must be built with length 4 so that the NUL high bytes of each unit stay in it.
    EXPECT_EQ(utf8_to_utf16le("A\xC3\xA9"), std::string("A\0\xE9\0", 4));
}

// Per these cases, a byte that cannot start or continue a valid sequence gives one replacement
// each; this covers overlong forms, surrogates and values above the range. A sequence cut short
// counts as one unit: E2 82 gives a single replacement, and a following x is kept.
TEST(Utf8, ValidityAndLossyReading) {
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF", false, "a" + r},
        {"\xC0\xAF", false, r + r},                  // overlong
        {"\xE0\x80\xAF", false, r + r + r},          // overlong, three bytes
        {"\xED\xA0\x80", false, r + r + r},          // encoded surrogate
        {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
        {"\xE2\x82", false, r},                      // cut short: one maximal subpart
        {"\xE2\x82x", false, r + "x"},
        {"\xF0\x9F\x98", false, r},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_unicode(c.in), c.valid) << c.in;
        EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
    }
}

// Decoding to code points and re-encoding each one with append_utf8 must give exactly what
// utf8_lossy gives. Both therefore place replacements by the same rule.
TEST(Utf8, CodePointsAreTheRepairedText) {
    const std::string samples[] = {"",          "plain",        "Zo\xC3\xAB \xF0\x9F\x98\x80",
                                   "a\xFF",     "\xC0\xAF",     "\xED\xA0\x80",
                                   "\xE2\x82x", "\xF0\x9F\x98", "\xF4\x90\x80\x80"};
    for (const std::string& in : samples) {
        std::string encoded;
        for (char32_t c : decode_utf8_lossy(in)) append_utf8(encoded, c);
        EXPECT_EQ(encoded, utf8_lossy(in)) << in;
    }
    EXPECT_EQ(decode_utf8_lossy("a\xE2\x82"), U"a\uFFFD");
}

// Only A to Z change. The punctuation just outside the letter ranges stays as it is: '@' before A,
// '[' after Z, and '`' and '{' around the lowercase letters.
TEST(AsciiCase, FoldsAsciiLettersOnly) {
    EXPECT_EQ(ascii_lowercase("Content-LENGTH: 12 @[`{"), "content-length: 12 @[`{");
    // Bytes beyond ASCII stand as they are: "\xC3\x89" (É) and the Kelvin sign are no letters here.
    EXPECT_EQ(ascii_lowercase("\xC3\x89T\xE2\x84\xAA"), "\xC3\x89t\xE2\x84\xAA");
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    // '@' and '`' differ by 0x20, just like a letter pair. A comparison that masked that bit
    // without first checking for a letter would wrongly call them equal.
    const Case cases[] = {
        {"", "", true},
        {"Location", "location", true},
        {"TRANSFER-encoding", "transfer-ENCODING", true},
        {"location", "locations", false},
        {"\xC3\x89", "\xC3\xA9", false},  // É and é differ beyond ASCII
        {"@", "`", false},                // 0x40 and 0x60 differ by the case bit only
        {"[", "{", false},
    };
    for (const Case& c : cases) EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a;
}

// Valid UTF-8 passes unchanged. On Windows an encoded surrogate becomes one replacement. Elsewhere
// a byte that cannot start a character does.
TEST(DisplayText, ReplacesWhatIsNotUnicode) {
    EXPECT_EQ(display_text("/home/zo\xC3\xAB"), "/home/zo\xC3\xAB");
#ifdef _WIN32
    EXPECT_EQ(display_text("a\xED\xA0\x80z"), "a\xEF\xBF\xBDz");
#else
    EXPECT_EQ(display_text("/home/zo\xEB"), "/home/zo\xEF\xBF\xBD");
#endif
}

// The first list must count as white space and the second must not. The second list includes
// 0x200B, the zero width space that the trim cases below keep.
TEST(WhiteSpace, TrimsEveryWhiteSpaceCharacterAtBothEnds) {
    const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                              0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t c : white)
        EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<std::uint32_t>(c);
    const char32_t other[] = {0x00, 0x1C, 0x200B, 0x180E, 0xFEFF, 0x2060, 'a', 0x3001};
    for (char32_t c : other)
        EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<std::uint32_t>(c);

    struct Case {
        std::string in, out;
    };
    // White space taking two or three UTF-8 bytes is removed at either end, while inner spaces
    // stay, as "x y" shows. An invalid byte is not white space and ends the trim there. A lone
    // lead byte C2 comes back unchanged rather than being taken as the start of a space.
    const Case cases[] = {
        {"", ""},
        {" \t\n", ""},
        {"  D:\\Tovarine\xC2\xA0", "D:\\Tovarine"},
        {"\xE3\x80\x80x y\xE2\x80\xA9\r", "x y"},
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero width space stays
        {" \xFF ", "\xFF"},                                          // broken bytes are not white
        {"\xC2", "\xC2"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_unicode_white_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tovarine::platform
