// The SDK's WebView2Loader.dll, compiled into the program (WEBSHELL_WEBVIEW2_LOADER_DLL names the
// file; its SHA-256 comes in WEBSHELL_WEBVIEW2_LOADER_SHA256).

#include "loader.hpp"

extern "C" const unsigned char webshell_webview2_loader_start[];
extern "C" const unsigned char webshell_webview2_loader_end[];

asm(".section .rdata,\"dr\"\n"
    ".balign 16\n"
    "webshell_webview2_loader_start:\n"
    ".incbin \"" WEBSHELL_WEBVIEW2_LOADER_DLL
    "\"\n"
    "webshell_webview2_loader_end:\n"
    ".text\n");

namespace webshell::webview2 {

std::span<const unsigned char> embedded_loader() {
    return {webshell_webview2_loader_start, webshell_webview2_loader_end};
}

std::string_view embedded_loader_sha256() {
    return WEBSHELL_WEBVIEW2_LOADER_SHA256;
}

}  // namespace webshell::webview2
