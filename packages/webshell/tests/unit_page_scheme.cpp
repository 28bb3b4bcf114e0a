// The page scheme: which stored file answers a request, with which status and type.

#include <gtest/gtest.h>

#include "support/shell_fixture.hpp"
#include "webshell/assets.hpp"

namespace webshell {
namespace {

// Copies the response bytes into a string so bodies can be compared with text.
std::string body_of(const PageResponse& response) {
    return {response.body.begin(), response.body.end()};
}

// Store keys are exact paths with a leading "/". The explicit length 16 keeps the zero bytes
// inside the picture's data. The last two keys hold a UTF-8 "é" and U+FFFD, which the
// percent-encoded requests below must reach.
test::MemoryAssets store() {
    test::MemoryAssets assets;
    assets.files["/index.html"] = "<!DOCTYPE html><p>page";
    assets.files["/404.html"] = "<!DOCTYPE html><p>not found page";
    assets.files["/_next/static/chunks/main-1a2b.js"] = "console.log(1)";
    assets.files["/_next/static/css/site.css"] = "body{}";
    assets.files["/brell.webp"] = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);
    assets.files["/index.txt"] = "route data";
    assets.files["/docs/index.html"] = "<!DOCTYPE html><p>docs";
    assets.files["/caf\xC3\xA9.txt"] = "accented";
    assets.files["/\xEF\xBF\xBD.txt"] = "replacement";
    return assets;
}

// Every case answers 200 because the store holds "/index.html". An empty or root path gives the
// index. A path without an extension tries ".html" and then "/index.html". Query and fragment are
// cut at whichever of "?" or "#" comes first. Any other miss falls back to the index. A null body
// means the picture's bytes.
TEST(PageScheme, ResolvesRequestsToStoredFiles) {
    const auto assets = store();
    struct Case {
        const char* url;
        const char* body;
    };
    const Case cases[] = {
        {"app://localhost", "<!DOCTYPE html><p>page"},
        {"app://localhost/", "<!DOCTYPE html><p>page"},
        {"app://localhost/index.html", "<!DOCTYPE html><p>page"},
        {"app://localhost/index", "<!DOCTYPE html><p>page"},          // + ".html"
        {"app://localhost/404", "<!DOCTYPE html><p>not found page"},  // + ".html"
        {"app://localhost/docs", "<!DOCTYPE html><p>docs"},           // + "/index.html"
        {"app://localhost/docs/", "<!DOCTYPE html><p>docs"},          // one trailing "/" goes
        {"app://localhost/index.html?x=1#top", "<!DOCTYPE html><p>page"},
        {"app://localhost/index.html#a?b", "<!DOCTYPE html><p>page"},
        {"app://localhost/brell%2Ewebp", nullptr},  // the picture, dot encoded
        {"app://localhost/_next/static/chunks/missing.js", "<!DOCTYPE html><p>page"},  // falls back
        {"app://localhost/Index.html", "<!DOCTYPE html><p>page"},  // exact keys: falls back
        {"app://localhost/caf%C3%A9.txt", "accented"},
        {"app://localhost/%FF.txt", "replacement"},  // invalid UTF-8 becomes U+FFFD
        {"/index.txt", "route data"},                // a bare path
        {"app://localhost//", "<!DOCTYPE html><p>page"},
    };
    for (const auto& c : cases) {
        // Passing std::nullopt as the policy means no Content-Security-Policy header is built.
        PageResponse response = serve_page_request(c.url, "app://localhost", assets, std::nullopt);
        EXPECT_EQ(response.status, 200) << c.url;
        if (c.body) {
            EXPECT_EQ(body_of(response), c.body) << c.url;
        } else {
            EXPECT_EQ(body_of(response), assets.files.at("/brell.webp")) << c.url;
        }
    }
}

// The origin and the leading "/" are removed, and an empty rest becomes "index.html". Percent
// escapes are decoded, and an incomplete UTF-8 sequence such as "%E2%82" becomes U+FFFD. An escape
// that is malformed ("%zz") or cut short ("x%2") is kept as written.
TEST(PageScheme, DecodesPaths) {
    EXPECT_EQ(page_path_for_request("app://localhost", "app://localhost"), "index.html");
    EXPECT_EQ(page_path_for_request("app://localhost/a%20b/c", "app://localhost"), "a b/c");
    EXPECT_EQ(page_path_for_request("app://localhost/%E2%82", "app://localhost"), "\xEF\xBF\xBD");
    EXPECT_EQ(page_path_for_request("app://localhost/%zz", "app://localhost"), "%zz");
    EXPECT_EQ(page_path_for_request("app://localhost/x%2", "app://localhost"), "x%2");
    // Another origin is not removed: its text becomes part of the path.
    EXPECT_EQ(page_path_for_request("app://other/x", "app://localhost"), "app://other/x");
}

// With nothing stored there is not even an index to fall back on, so the answer is a 500 in plain
// text. The text quotes the path without its leading "/".
TEST(PageScheme, AnswersItsNotFoundTextOnlyWhenNothingIsStored) {
    test::MemoryAssets empty;
    PageResponse response =
        serve_page_request("app://localhost/a.js", "app://localhost", empty, std::nullopt);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.mime_type, "text/plain");
    EXPECT_EQ(body_of(response), "The page file \"a.js\" was not found.");
}

// The type follows the extension of the file actually served, so a fallback to the index is typed
// text/html.
TEST(PageScheme, DerivesContentTypes) {
    const auto assets = store();
    auto type = [&](const char* url) {
        return serve_page_request(url, "app://localhost", assets, std::nullopt).mime_type;
    };
    EXPECT_EQ(type("app://localhost/"), "text/html");
    EXPECT_EQ(type("app://localhost/index"), "text/html");
    EXPECT_EQ(type("app://localhost/_next/static/chunks/main-1a2b.js"), "text/javascript");
    EXPECT_EQ(type("app://localhost/_next/static/css/site.css"), "text/css");
    EXPECT_EQ(type("app://localhost/brell.webp"), "image/webp");
    EXPECT_EQ(type("app://localhost/index.txt"), "text/plain");
    // A missing script gets the page, typed as the page.
    EXPECT_EQ(type("app://localhost/_next/static/chunks/missing.js"), "text/html");

    // content_type_for looks at the bytes as well as the path. The "wOF2" start gives font/woff2
    // with or without an extension. Without a known extension, text starting, after blanks, with
    // "<html>" gives text/html, and any other bytes give application/octet-stream.
    const std::uint8_t woff2[] = {'w', 'O', 'F', '2', 0, 1};
    EXPECT_EQ(content_type_for("/media/font.woff2", woff2), "font/woff2");
    EXPECT_EQ(content_type_for("/media/blob", woff2), "font/woff2");
    const std::uint8_t html[] = {' ', '<', 'h', 't', 'm', 'l', '>'};
    EXPECT_EQ(content_type_for("/noext", html), "text/html");
    const std::uint8_t binary[] = {1, 0, 2};
    EXPECT_EQ(content_type_for("/noext", binary), "application/octet-stream");
}

// With a policy given, each HTML page gets one header. The script hash is appended to the existing
// script-src directive, and the style hash starts a new style-src directive because the policy has
// none. Without a policy, or for a non-HTML file, no header is sent.
TEST(PageScheme, PolicyCarriesHashesOnlyForHtmlWhenConfigured) {
    auto assets = store();
    assets.hashes = {{ScriptHash::Kind::script, "'sha256-AAAA'"},
                     {ScriptHash::Kind::style, "'sha256-BBBB'"}};

    auto plain = serve_page_request("app://localhost/", "app://localhost", assets, std::nullopt);
    EXPECT_TRUE(plain.headers.empty());

    std::optional<std::string> csp = "default-src 'self'; script-src 'self'";
    auto page = serve_page_request("app://localhost/", "app://localhost", assets, csp);
    ASSERT_EQ(page.headers.size(), 1u);
    EXPECT_EQ(page.headers[0].first, "Content-Security-Policy");
    EXPECT_EQ(page.headers[0].second,
              "default-src 'self'; script-src 'self' 'sha256-AAAA'; style-src 'sha256-BBBB'");

    auto script = serve_page_request("app://localhost/_next/static/chunks/main-1a2b.js",
                                     "app://localhost", assets, csp);
    EXPECT_TRUE(script.headers.empty());
}

}  // namespace
}  // namespace webshell
