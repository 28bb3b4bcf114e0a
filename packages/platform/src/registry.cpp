// The value decoding and value builders shared by the Windows registry and the Linux stand-in.

#include "platform/registry.hpp"

#include "platform/text.hpp"

namespace tovarine::platform {

std::optional<std::string> reg_value_text(const RegValue& value) {
    if (value.type != RegType::sz && value.type != RegType::expand_sz &&
        value.type != RegType::multi_sz) {
        return std::nullopt;
    }
    // The decoding is lossy: an odd final byte is ignored and an unpaired surrogate becomes
    // U+FFFD. All trailing NULs are then dropped.
    std::string text = utf16le_to_utf8_lossy(value.data);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // Once the final NULs are cut, single NULs separate the strings, so {"a", "b"} reads back as
    // "a\nb".
    if (value.type == RegType::multi_sz) {
        for (char& c : text) {
            if (c == '\0') c = '\n';
        }
    }
    return text;
}

namespace {

void append_utf16le(std::vector<std::uint8_t>& data, std::string_view text) {
    const std::string bytes = utf8_to_utf16le(text);
    data.insert(data.end(), bytes.begin(), bytes.end());
    // Every string is ended with a two-byte UTF-16 NUL.
    data.push_back(0);
    data.push_back(0);
}

}  // namespace

RegValue reg_sz(std::string_view text) {
    RegValue value{RegType::sz, {}};
    append_utf16le(value.data, text);
    return value;
}

RegValue reg_multi_sz(const std::vector<std::string>& texts) {
    RegValue value{RegType::multi_sz, {}};
    for (const std::string& text : texts) append_utf16le(value.data, text);
    // One more terminator ends the list: {"a"} gives bytes 61 00 00 00 00 00, and an empty list
    // just 00 00.
    value.data.push_back(0);
    value.data.push_back(0);
    return value;
}

RegValue reg_dword(std::uint32_t number) {
    RegValue value{RegType::dword, {}};
    // The least significant byte comes first: 0x12345678 gives 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) {
        value.data.push_back(static_cast<std::uint8_t>(number >> shift));
    }
    return value;
}

}  // namespace tovarine::platform
