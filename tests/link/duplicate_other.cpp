// The second definition of the function duplicate_main.cpp defines.
extern "C" int tovarine_duplicate_symbol_answer() {
    return 2;
}
