# velorune_add_test_suite(<name> SOURCES ... [LIBS ...])
#
# Builds one QtTest executable for a group of test classes (linking is the
# expensive part, so classes of one area share an executable) and registers
# every class as its own CTest test, so a failure still names its class.
# Classes are found by their VELORUNE_TEST_CLASS(Name) line in the sources.
function(velorune_add_test_suite name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    set(target "test_${name}")
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE velorune_test_support ${ARG_LIBS})
    if("app" IN_LIST ARG_LIBS)
        target_link_libraries(${target} PRIVATE velorune_app_test_support)
    endif()
    velorune_use_pch(${target})
    # Test files of one suite share most of what they instantiate (the test
    # harness, the state container, coroutines): compiling them three at a time
    # in one translation unit does that work once per batch instead of per file.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 3)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    set(classes "")
    foreach(src IN LISTS ARG_SOURCES)
        get_filename_component(abs "${src}" ABSOLUTE)
        if(NOT EXISTS "${abs}")
            message(FATAL_ERROR "test suite ${name}: ${src} does not exist")
        endif()
        file(STRINGS "${abs}" lines REGEX "^VELORUNE_TEST_CLASS\\(")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^VELORUNE_TEST_CLASS\\(([A-Za-z0-9_]+)\\).*" "\\1" cls "${line}")
            list(APPEND classes "${cls}")
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES classes)
    if(NOT classes)
        message(FATAL_ERROR "test suite ${name} has no VELORUNE_TEST_CLASS")
    endif()
    foreach(cls IN LISTS classes)
        add_test(NAME "${name}.${cls}" COMMAND ${target} ${cls})
        set_tests_properties("${name}.${cls}" PROPERTIES
            TIMEOUT 300
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_CONTROLS_STYLE=Material;VELORUNE_BIN_DIR=${VELORUNE_BIN_DIR};VELORUNE_SOURCE_DIR=${CMAKE_SOURCE_DIR};LC_ALL=C.UTF-8")
    endforeach()
endfunction()

# Qt Test defines the test's source and build folders as absolute paths in
# every file that links it, so no test file compiled in one checkout would be
# found in the compiler cache by another (CI's clone). Nothing here uses them:
# tests find the sources through VELORUNE_SOURCE_DIR.
get_target_property(velorune_qttest_defs Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
list(FILTER velorune_qttest_defs EXCLUDE REGEX "^QT_TESTCASE_(BUILD|SOURCE)DIR=")
set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${velorune_qttest_defs}")
