// The location record. A root read from any bytes, written through the record's own writer and
// read again, is the same root; and every absolute root without white space at its ends and
// valid as Unicode comes back from its record unchanged.

#include <cstdint>

#include "engine/paths.hpp"
#include "fuzz_support.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace engine = tovarine::engine;
namespace platform = tovarine::platform;
using tovarine::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = tovarine::fuzz::text_of(data, size);

    if (const auto root = engine::parse_location_record(bytes)) {
        check(platform::native_path::is_absolute(*root), "a read root is absolute", *root);
        const std::string record = engine::location_record_text(*root);
        const auto again = engine::parse_location_record(record);
        check(again == root, "a root read back through the record's writer is the same root",
              again.value_or("<none>"), *root);
    }

    // The bytes as a root.
    if (platform::is_unicode(bytes) && platform::trim_unicode_white_space(bytes) == bytes &&
        platform::native_path::is_absolute(bytes)) {
        const std::string record = engine::location_record_text(bytes);
        const auto again = engine::parse_location_record(record);
        check(again.has_value() && *again == bytes, "a saved root reads back unchanged",
              again.value_or("<none>"), bytes);
    }
    return 0;
}
