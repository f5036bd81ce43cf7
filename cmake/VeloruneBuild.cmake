# How the project is compiled and linked, chosen for build cost: the CI machine
# has 2 cores, and a clean build of this code is dominated by template and
# coroutine code generation. docs/DEVELOPING.md ("Building fast") says why.

# Build types. The program a user builds (no build type given) is optimised:
# Release, -O2. Development and CI build "Unoptimized" (scripts/build and
# scripts/test choose it): no optimisation and line tables only, because the
# optimiser was over half of what a file cost, and what this program does at
# run time is glue around Qt and libmpv, which come optimised. Backtraces and
# test failures still name files and lines. RelWithDebInfo and Debug keep
# CMake's own flags.
# (CMake has already made the type's flag variables empty when it is the
# chosen one: hence FORCE.)
set(CMAKE_CXX_FLAGS_UNOPTIMIZED "-O0 -g1 -DNDEBUG" CACHE STRING
    "Flags of the Unoptimized build type (development and CI)" FORCE)
mark_as_advanced(CMAKE_CXX_FLAGS_UNOPTIMIZED)
# Qt and the other imported libraries come in their release form.
set(CMAKE_MAP_IMPORTED_CONFIG_UNOPTIMIZED RelWithDebInfo Release None "")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)

# lld links the shared app library and the test executables several times
# faster than the default linker.
find_program(VELORUNE_LLD ld.lld)
if(VELORUNE_LLD)
    add_link_options(-fuse-ld=lld)
endif()

# A change inside the app library does not relink the programs and test
# executables that load it: they link it dynamically.
set(CMAKE_LINK_DEPENDS_NO_SHARED ON)

# Some libraries' flags define it and some do not; one value everywhere lets
# every target share the one precompiled header.
add_compile_definitions(_REENTRANT)

# The one precompiled header of the app, its layers, the programs and the
# tests: Qt and QCoro headers that nearly every file includes. Its owner takes
# only the include folders of the modules, not their QT_*_LIB definitions: a
# header compiled with a definition cannot be used where that definition is
# missing.
#
# ccache and the precompiled header. Clang stamps a header's build time into
# it unless told not to, and the header records the absolute paths of the
# build folder, so a clone elsewhere would never hit the cache. ccache hashes a
# "<pch>.sum" file instead of the header when asked (CCACHE_PCH_EXTSUM): it is
# written at configure time from what the header is made of (its includes,
# the compiler and its flags, the Qt and QCoro versions), the same in every
# folder, and changes whenever one of them does.
function(velorune_add_pch name)
    add_library(${name} OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_owner.cpp)
    target_link_libraries(${name} PRIVATE Qt6::Core QCoro6::Core velorune_warnings)
    target_compile_options(${name} PRIVATE ${ARGN})
    foreach(module IN ITEMS Qt6::Gui Qt6::Network Qt6::Qml Qt6::Quick)
        target_include_directories(${name} SYSTEM PRIVATE
            $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    target_precompile_headers(${name} PRIVATE
        <QtCore/QObject>
        <QtCore/QString>
        <QtCore/QStringList>
        <QtCore/QList>
        <QtCore/QHash>
        <QtCore/QMap>
        <QtCore/QVariant>
        <QtCore/QJsonObject>
        <QtCore/QJsonArray>
        <QtCore/QJsonValue>
        <QtCore/QJsonDocument>
        <QtCore/QDateTime>
        <QtCore/QUrl>
        <QtCore/QTimer>
        <QtCore/QPointer>
        <QtCore/QLoggingCategory>
        <QtCore/QDebug>
        <QtNetwork/QNetworkAccessManager>
        <QtNetwork/QNetworkReply>
        <QtQml/qqmlregistration.h>
        <QCoro/QCoroTask>
        <functional>
        <memory>
        <optional>
        <vector>)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_compile_options(${name} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    endif()
    get_target_property(headers ${name} PRECOMPILE_HEADERS)
    string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
    string(SHA256 sum "${headers}|${ARGN}|${CMAKE_CXX_COMPILER_ID}|${CMAKE_CXX_COMPILER_VERSION}|\
${CMAKE_CXX_FLAGS}|${CMAKE_CXX_FLAGS_${build_type}}|${Qt6Core_VERSION}|${QCoro6_VERSION}|${CMAKE_CXX_STANDARD}")
    file(WRITE "${CMAKE_BINARY_DIR}/CMakeFiles/${name}.dir/cmake_pch.hxx.pch.sum" "${sum}\n")
endfunction()

velorune_add_pch(velorune_pch)

# A target compiled with the shared precompiled header; it must link Qt6::Core
# and QCoro6::Core (directly or through what it links).
function(velorune_use_pch target)
    target_precompile_headers(${target} REUSE_FROM velorune_pch)
endfunction()
