# Compiler flags shared by every target of the project.
add_library(tolvenmarch_flags INTERFACE)
target_compile_options(tolvenmarch_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wno-missing-field-initializers
  -fstack-protector-strong)
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT TOLVENMARCH_SANITIZE)
  target_compile_definitions(tolvenmarch_flags INTERFACE _FORTIFY_SOURCE=2)
endif()
target_link_options(tolvenmarch_flags INTERFACE -Wl,-z,relro,-z,now)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC only; the last three: GCC 12 reports false positives from inlined standard containers.
  target_compile_options(tolvenmarch_flags INTERFACE -Wshadow=local -Wno-maybe-uninitialized -Wno-restrict -Wno-stringop-overflow)
endif()
if(TOLVENMARCH_SANITIZE)
  target_compile_options(tolvenmarch_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Programs linked at a fixed address: an instrumented program's millions of relative relocations
  # took about a second of every start (the shipped program stays position independent).
  target_link_options(tolvenmarch_flags INTERFACE -fsanitize=address,undefined -no-pie)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang's `function` check (calls through a function pointer of another type; GCC has none)
    # cannot lay out its prologue data for Asio's coroutines in clang 14.
    target_compile_options(tolvenmarch_flags INTERFACE -fno-sanitize=function)
  endif()
endif()
