# Instrumented builds (CMakePresets.json, preset "asan"): every target of the tree is
# compiled with AddressSanitizer and UndefinedBehaviorSanitizer, and the first finding
# ends the process. HUSHLANE_FUZZ adds coverage instrumentation and the libFuzzer
# targets of fuzz/ (needs clang: Debian's clang-14 with libfuzzer-14-dev).
option(HUSHLANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(HUSHLANE_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

if(HUSHLANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(HUSHLANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HUSHLANE_FUZZ needs clang (cmake --preset asan selects clang-14)")
  endif()
  # Coverage feedback for libFuzzer in every object; only the fuzz targets link its main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
