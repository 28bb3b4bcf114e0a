// The decoding of registry values as text. The first byte is the value's type, the rest its data.
// Text comes out valid Unicode, with no NUL at its end, and no NUL at all for a multi-string; a
// text written as a REG_SZ value reads back as itself.

#include <cstdint>

#include "fuzz_support.hpp"
#include "platform/registry.hpp"
#include "platform/text.hpp"

namespace platform = tovarine::platform;
using tovarine::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const platform::RegValue value{static_cast<platform::RegType>(data[0] % 12),
                                   std::vector<std::uint8_t>(data + 1, data + size)};
    const auto text = platform::reg_value_text(value);
    const bool is_text = value.type == platform::RegType::sz ||
                         value.type == platform::RegType::expand_sz ||
                         value.type == platform::RegType::multi_sz;
    check(text.has_value() == is_text, "only the text types read as text");
    if (text) {
        check(platform::is_unicode(*text), "a value's text is Unicode", *text);
        check(!text->ends_with('\0'), "a value's text has no NUL at its end", *text);
        if (value.type == platform::RegType::multi_sz)
            check(text->find('\0') == std::string::npos, "a multi-string's text has no NUL", *text);
    }

    // The data as text, through the writers' shorthand.
    const std::string_view bytes = tovarine::fuzz::text_of(data + 1, size - 1);
    if (platform::is_unicode(bytes) && !bytes.ends_with('\0')) {
        const auto again = platform::reg_value_text(platform::reg_sz(bytes));
        check(again == bytes, "a REG_SZ text reads back as itself", again.value_or("<none>"),
              bytes);
    }
    return 0;
}
