# The fuzz build: clang with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
#
# Every library is compiled with coverage instrumentation for libFuzzer (fuzzer-no-link); only the
# targets of fuzz/ link libFuzzer's driver. UndefinedBehaviorSanitizer stops at its first report,
# so libFuzzer sees it as a crash and keeps the input.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz build needs clang (the fuzz preset uses clang++-16)")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -O1)
add_link_options(-fsanitize=address,undefined)

# libstdc++ 12 declares <expected> only when __cpp_concepts is at least 202002L; clang 16
# implements what <expected> uses but still reports 201907L.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L> -Wno-macro-redefined)
# The compiled-in root certificates are one long literal, which clang supports.
add_compile_options(-Wno-overlength-strings)
# Asio turns co_await on for clang only through <experimental/coroutine>; clang 16 has the
# standard <coroutine>, which Asio finds on its own once told co_await is there.
add_compile_definitions(ASIO_HAS_CO_AWAIT=1)
