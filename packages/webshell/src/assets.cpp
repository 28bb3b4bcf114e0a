// Answers of the page scheme, from the page store.

#include "webshell/assets.hpp"

#include <algorithm>
#include <array>

#include "platform/text.hpp"

namespace webshell {

namespace {

// Answers -1 for any character that is not a hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes "%XX" sequences into bytes, so "a%20b" becomes "a b". A "%" without two hex digits after
// it, as in "%zz" or a trailing "%2", is kept as it is. "+" is left alone.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// False when there are too few bytes to hold `magic` at `at`.
bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::string_view magic,
                       std::size_t at = 0) {
    if (bytes.size() < at + magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Known binary signatures are tried first, then text markup. Bytes matching neither are binary if
// they hold any zero byte, and plain text otherwise.
std::string sniff(std::span<const std::uint8_t> bytes) {
    if (starts_with_bytes(bytes, "\x89PNG\r\n\x1A\n")) return "image/png";
    if (starts_with_bytes(bytes, "GIF87a") || starts_with_bytes(bytes, "GIF89a"))
        return "image/gif";
    if (starts_with_bytes(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
    // The second signature is checked at offset 8, after the first four bytes and a four-byte size
    // field.
    if (starts_with_bytes(bytes, "RIFF") && starts_with_bytes(bytes, "WEBP", 8))
        return "image/webp";
    if (starts_with_bytes(bytes, "wOF2")) return "font/woff2";
    if (starts_with_bytes(bytes, "wOFF")) return "font/woff";
    // The length is given because the signature begins with a NUL, which would end a plain C
    // string.
    if (starts_with_bytes(bytes, std::string_view("\0asm", 4))) return "application/wasm";
    // Text: skip a byte-order mark and leading white space, then look for markup.
    std::size_t at = starts_with_bytes(bytes, "\xEF\xBB\xBF") ? 3 : 0;
    while (at < bytes.size() && std::isspace(bytes[at])) ++at;
    // Only the first 16 characters after the skipped prefix are kept and lowercased, which is
    // enough for the longest tag tested.
    std::string head;
    for (std::size_t i = at; i < bytes.size() && head.size() < 16; ++i)
        head.push_back(static_cast<char>(bytes[i]));
    head = tovarine::platform::ascii_lowercase(head);
    if (head.starts_with("<!doctype html") || head.starts_with("<html") ||
        head.starts_with("<head") || head.starts_with("<body") || head.starts_with("<script")) {
        return "text/html";
    }
    if (head.starts_with("<svg")) return "image/svg+xml";
    bool binary = std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
    return binary ? "application/octet-stream" : "text/plain";
}

}  // namespace

std::string page_path_for_request(std::string_view url, std::string_view origin) {
    auto cut = url.find_first_of("?#");
    if (cut != std::string_view::npos) url = url.substr(0, cut);
    if (!origin.empty() && url.starts_with(origin)) url.remove_prefix(origin.size());
    if (url.ends_with('/')) url.remove_suffix(1);
    // Decoding happens after the query is cut, so an encoded "%3F" stays in the path as "?".
    std::string path = tovarine::platform::utf8_lossy(percent_decode(url));
    if (path.empty()) return "index.html";
    if (path.front() == '/') path.erase(0, 1);
    return path;
}

// The extension comes from the last path segment, lowercased, so "/App.JS" gives ".js". Names
// without a known extension fall back to sniffing the bytes.
std::string content_type_for(std::string_view key, std::span<const std::uint8_t> bytes) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> by_extension{{
        {".html", "text/html"},        {".htm", "text/html"},
        {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},          {".json", "application/json"},
        {".map", "application/json"},  {".txt", "text/plain"},
        {".svg", "image/svg+xml"},     {".png", "image/png"},
        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},         {".webp", "image/webp"},
        {".avif", "image/avif"},       {".ico", "image/vnd.microsoft.icon"},
        {".woff2", "font/woff2"},      {".woff", "font/woff"},
        {".ttf", "font/ttf"},          {".otf", "font/otf"},
        {".wasm", "application/wasm"}, {".xml", "application/xml"},
    }};
    auto slash = key.rfind('/');
    std::string name = tovarine::platform::ascii_lowercase(
        slash == std::string_view::npos ? key : key.substr(slash + 1));
    auto dot = name.rfind('.');
    if (dot != std::string::npos) {
        // Only the part from the last dot counts, so "data.tar.gz" gives ".gz", which is not
        // listed and is sniffed.
        std::string_view extension = std::string_view(name).substr(dot);
        for (const auto& [ext, type] : by_extension) {
            if (ext == extension) return std::string(type);
        }
    }
    return sniff(bytes);
}

// Splits the policy on ";", lowercases each directive name, and adds each hash to script-src or
// style-src. That directive is created when missing. For "default-src 'self'; script-src 'self'"
// and one script hash H, the result is "default-src 'self'; script-src 'self' H". Empty parts are
// dropped.
std::string policy_with_hashes(std::string_view csp, const std::vector<ScriptHash>& hashes) {
    struct Directive {
        std::string name;
        std::string values;
    };
    std::vector<Directive> directives;
    std::size_t start = 0;
    // The `<=` also reads the empty part after a trailing ";", which is then dropped as blank.
    while (start <= csp.size()) {
        auto end = csp.find(';', start);
        std::string_view part =
            csp.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        auto first = part.find_first_not_of(" \t\r\n");
        if (first != std::string_view::npos) {
            part = part.substr(first);
            part = part.substr(0, part.find_last_not_of(" \t\r\n") + 1);
            auto space = part.find_first_of(" \t");
            Directive d{tovarine::platform::ascii_lowercase(part.substr(0, space)), {}};
            if (space != std::string_view::npos) {
                auto rest = part.substr(space);
                auto v = rest.find_first_not_of(" \t");
                if (v != std::string_view::npos) d.values = std::string(rest.substr(v));
            }
            directives.push_back(std::move(d));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    auto add = [&](std::string_view name, const std::string& source) {
        // With duplicate names, hashes go to the first directive of that name.
        auto found = std::find_if(directives.begin(), directives.end(),
                                  [&](const Directive& d) { return d.name == name; });
        if (found == directives.end()) {
            directives.push_back({std::string(name), source});
        } else if (found->values.empty()) {
            found->values = source;
        } else {
            found->values += " " + source;
        }
    };
    for (const auto& hash : hashes)
        add(hash.kind == ScriptHash::Kind::script ? "script-src" : "style-src", hash.text);
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        if (!d.values.empty()) out += " " + d.values;
    }
    return out;
}

PageResponse serve_page_request(std::string_view url, std::string_view origin,
                                const AssetSource& assets, const std::optional<std::string>& csp) {
    std::string path = page_path_for_request(url, origin);
    // The keys are tried in this order. For "docs" that is "docs", "docs.html", "docs/index.html",
    // then "index.html", so an unknown path is answered with the index page when one exists.
    const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html",
                                                "index.html"};
    for (const auto& candidate : candidates) {
        std::string key = "/" + candidate;
        auto bytes = assets.get(key);
        if (!bytes) continue;
        PageResponse response;
        response.status = 200;
        response.mime_type = content_type_for(key, *bytes);
        // The policy header is added only for keys ending in ".html"; other files get none.
        if (csp && key.ends_with(".html")) {
            response.headers.emplace_back("Content-Security-Policy",
                                          policy_with_hashes(*csp, assets.script_hashes(key)));
        }
        response.body = std::move(*bytes);
        return response;
    }
    // Reached only when no candidate, including "index.html", is in the store.
    PageResponse response;
    response.status = 500;
    response.mime_type = "text/plain";
    std::string text = "The page file \"" + path + "\" was not found.";
    response.body.assign(text.begin(), text.end());
    return response;
}

// Only 200, 404 and 500 have phrases; any other status gets an empty one.
const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "";
    }
}

}  // namespace webshell
