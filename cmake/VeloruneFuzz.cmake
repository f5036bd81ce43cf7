# The fuzzing build (VELORUNE_FUZZ, set by scripts/fuzz in a build folder of
# its own): clang instruments everything the fuzz targets run, the app and its
# layers included, for libFuzzer's coverage and for the address and undefined
# behaviour sanitizers. Off by default: the normal build compiles each target
# with a small driver that replays its corpus as a test (fuzz/CMakeLists.txt).
option(VELORUNE_FUZZ "Build the fuzz targets for libFuzzer, with sanitizers (clang only)" OFF)

if(VELORUNE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "VELORUNE_FUZZ needs clang (CXX=clang++); this is ${CMAKE_CXX_COMPILER_ID}")
    endif()
    # Undefined behaviour stops the run like a crash, so the fuzzer keeps the
    # input. clang 14 cannot place the function-type check of a coroutine's
    # parts ("Cannot represent a difference across sections"): that one check
    # is left out.
    string(APPEND CMAKE_CXX_FLAGS
        " -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined"
        " -fno-omit-frame-pointer")
    foreach(kind IN ITEMS EXE SHARED MODULE)
        string(APPEND CMAKE_${kind}_LINKER_FLAGS " -fsanitize=address,undefined")
    endforeach()
    # The build type of scripts/fuzz: the sanitizers' own advice, -O1, and
    # line tables for the reports.
    set(CMAKE_CXX_FLAGS_FUZZ "-O1 -g1" CACHE STRING "Flags of the Fuzz build type" FORCE)
    mark_as_advanced(CMAKE_CXX_FLAGS_FUZZ)
    set(CMAKE_MAP_IMPORTED_CONFIG_FUZZ RelWithDebInfo Release None "")
endif()
