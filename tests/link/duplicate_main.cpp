// One of two definitions of the same function: this program must not link.
#include <functional>
#include <typeinfo>

extern "C" int tovarine_duplicate_symbol_answer() {
    return 1;
}

int main() {
    // Compares type_info, as std::function does, so that the link also meets the library's
    // std::type_info::operator== and must get past it to the real duplicate.
    std::function<int()> call = tovarine_duplicate_symbol_answer;
    return call.target_type() == typeid(int) ? 2 : call();
}
