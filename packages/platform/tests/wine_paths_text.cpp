// The host-independent tables of the path rules and the text helpers, run on Windows, where the
// native rules are the Windows rules and OS text is WTF-8.

#include "unit_paths.cpp"
#include "unit_text.cpp"
