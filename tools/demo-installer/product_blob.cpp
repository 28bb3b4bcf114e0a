// The demo product's program, included byte for byte at build time.

#include "product_blob.hpp"

// Places the file named by DEMO_PRODUCT_FILE, byte for byte, in read-only data between two global
// labels, then switches back to .text.
__asm__(
#ifdef _WIN32
    ".section .rdata,\"dr\"\n"
#else
    ".section .rodata\n"
#endif
    ".balign 16\n"
    ".global tovarine_demo_product_begin\n"
    "tovarine_demo_product_begin:\n"
    ".incbin \"" DEMO_PRODUCT_FILE
    "\"\n"
    ".global tovarine_demo_product_end\n"
    "tovarine_demo_product_end:\n"
    ".text\n");

extern "C" const unsigned char tovarine_demo_product_begin[];
extern "C" const unsigned char tovarine_demo_product_end[];

std::string_view demo_product_program() {
    // Its size is the distance between the two labels, so an empty file gives an empty view.
    return {reinterpret_cast<const char*>(tovarine_demo_product_begin),
            static_cast<std::size_t>(tovarine_demo_product_end - tovarine_demo_product_begin)};
}
