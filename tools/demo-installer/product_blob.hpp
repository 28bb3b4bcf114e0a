#pragma once

#include <string_view>

// The demo product's program file, as built.
std::string_view demo_product_program();
