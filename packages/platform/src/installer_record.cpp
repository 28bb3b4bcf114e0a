/*
 * Writes and reads the install lock's one-line installer record. installer_record joins the id,
 * start and boot with single spaces, writing "-" for an empty boot; read_installer_record accepts
 * only that exact shape, with each field checked by number_of and is_boot_id. A record it writes
 * reads back as the same id, start and boot.
 */
#include "installer_record.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

namespace tovarine::platform::detail {
namespace {

constexpr std::string_view record_head = "installer";

// Digits only, the whole field.
template <class Number>
std::optional<Number> number_of(std::string_view field) {
    Number value{};
    // The digit check turns away signs, spaces and other text; from_chars then turns away a value
    // too large for Number.
    if (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

// The boot id as the system writes it: lower-case hexadecimal digits and dashes.
bool is_boot_id(std::string_view field) {
    // Besides the digits and dashes, this accepts the lone "-" that stands for an empty boot.
    return !field.empty() && field.size() <= 64 &&
           field.find_first_not_of("0123456789abcdef-") == std::string_view::npos;
}

}  // namespace

std::string installer_record(const ProcessIdentity& installer) {
    return std::string(record_head) + " " + std::to_string(installer.id) + " " +
           std::to_string(installer.start) + " " +
           (installer.boot.empty() ? std::string("-") : installer.boot) + "\n";
}

std::optional<ProcessIdentity> read_installer_record(std::string_view bytes) {
    // Whole only with its line's end: a write cut short has none.
    if (bytes.size() > installer_record_limit || !bytes.ends_with('\n')) return std::nullopt;
    bytes.remove_suffix(1);
    std::vector<std::string_view> fields;
    // The split stops at five fields, so a line with extra fields shows five and is refused. For
    // example, "installer 7 9 - x" gives five fields, and a doubled space gives an empty field
    // that number_of refuses.
    while (fields.size() < 5) {
        const std::size_t blank = bytes.find(' ');
        fields.push_back(bytes.substr(0, blank));
        if (blank == std::string_view::npos) break;
        bytes.remove_prefix(blank + 1);
    }
    if (fields.size() != 4 || fields[0] != record_head) return std::nullopt;
    const auto id = number_of<std::uint32_t>(fields[1]);
    const auto start = number_of<std::uint64_t>(fields[2]);
    // An id of 0 is refused even though its digits are valid.
    if (!id || *id == 0 || !start || !is_boot_id(fields[3])) return std::nullopt;
    ProcessIdentity installer;
    installer.id = *id;
    installer.start = *start;
    if (fields[3] != "-") installer.boot = std::string(fields[3]);
    return installer;
}

}  // namespace tovarine::platform::detail
