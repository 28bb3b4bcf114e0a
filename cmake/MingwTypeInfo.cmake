# GCC bug 110572: MinGW-w64's g++ 12 in C++23 mode defines std::type_info::operator== inline in
# <typeinfo>, while the static libstdc++ also defines it, as an ordinary function, in tinfo.o beside
# type_info's other members. Every program that compares type_info (std::function, shared_ptr,
# Asio's executors) then holds the function twice and the link fails. The two are the same
# comparison.
#
# The one object at fault is copied out of libstdc++.a with that one function made weak, and every
# C++ link takes the copy ahead of the library, so the library's own tinfo.o is never pulled in.
# Every other duplicate symbol still fails the link (tests/link checks that it does).
#
# Sets TOVARINE_TYPEINFO_OBJECT to the copy, or leaves it empty where the toolchain needs none.

set(TOVARINE_TYPEINFO_OBJECT "")
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libstdc++.a
                OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${libstdcxx}" OR NOT EXISTS "${libstdcxx}")
  return()
endif()
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${libstdcxx}")

set(dir "${CMAKE_BINARY_DIR}/typeinfo")
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}")
execute_process(COMMAND "${CMAKE_AR}" x "${libstdcxx}" tinfo.o WORKING_DIRECTORY "${dir}"
                RESULT_VARIABLE extracted)
if(NOT extracted EQUAL 0 OR NOT EXISTS "${dir}/tinfo.o")
  return()
endif()
set(symbol _ZNKSt9type_infoeqERKS_)  # std::type_info::operator==(std::type_info const&) const
execute_process(COMMAND "${CMAKE_NM}" "${dir}/tinfo.o" OUTPUT_VARIABLE symbols)
if(NOT symbols MATCHES " T ${symbol}\n")
  # This libstdc++ defines no strong copy: nothing to get round.
  return()
endif()
execute_process(COMMAND "${CMAKE_OBJCOPY}" "--weaken-symbol=${symbol}" "${dir}/tinfo.o"
                        "${dir}/tinfo-weak-equal.o"
                RESULT_VARIABLE weakened)
if(NOT weakened EQUAL 0)
  message(FATAL_ERROR "objcopy could not make std::type_info::operator== weak in a copy of "
                      "libstdc++'s tinfo.o")
endif()
set(TOVARINE_TYPEINFO_OBJECT "${dir}/tinfo-weak-equal.o")
