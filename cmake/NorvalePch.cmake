# Precompiled headers shared by every target of the tree (NORVALE_PCH).
#
# Two headers are precompiled once per build: the standard headers most
# files use plus nlohmann/json (norvale_pch, for libraries and programs), and
# the same plus GoogleTest and GoogleMock (norvale_test_pch, for the test
# executables of norvale_add_tests). Once every folder is added, each C++
# library and executable of the tree reuses one of them, so a folder added
# later needs nothing of its own. With clang 16 under ASan and UBSan this
# halves the compile time of a typical library file (most of it was parsing
# json.hpp and the standard headers and instantiating their templates) and
# saves about a fifth on a unity batch of tests.
#
# Clang loads a precompiled header only into compilations with the same
# language options, so every target is compiled with -pthread (GLib's
# pkg-config flags add it to some) and targets with other sanitizer flags
# (the fuzz folder) get none; a target compiled with other language options
# sets DISABLE_PRECOMPILE_HEADERS. GCC gained little from its 150 MB headers,
# so the default is on with clang only.
#
# The headers are force-included: a file that forgets an include of these
# still compiles here. Configure with -DNORVALE_PCH=OFF (the release preset
# does) to see such a file fail.

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT NORVALE_FUZZ)
  set(NORVALE_PCH_DEFAULT ON)
else()
  set(NORVALE_PCH_DEFAULT OFF)
endif()
option(NORVALE_PCH "Precompile the standard, JSON and test headers once for all targets"
       ${NORVALE_PCH_DEFAULT})

if(NOT NORVALE_PCH)
  return()
endif()

# ccache caches compilations that use a precompiled header only with this
# sloppiness and with clang's timestamp check of the header off.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(CMAKE_C_COMPILER_LAUNCHER env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CMAKE_C_COMPILER_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CMAKE_CXX_COMPILER_LAUNCHER})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
  endif()
endif()

add_compile_options(-pthread)

set(NORVALE_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <coroutine> <cstddef> <cstdint> <cstdio>
  <cstdlib> <cstring> <deque> <exception> <filesystem> <functional> <limits> <map> <memory>
  <mutex> <optional> <set> <span> <stdexcept> <string> <string_view> <thread> <utility>
  <variant> <vector>
  <nlohmann/json.hpp>
  ${CMAKE_CURRENT_LIST_DIR}/NorvalePchInstantiations.h)

add_library(norvale_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/NorvalePch.cpp)
target_link_libraries(norvale_pch PRIVATE nlohmann_json::nlohmann_json)
target_precompile_headers(norvale_pch PRIVATE ${NORVALE_PCH_HEADERS})

add_library(norvale_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/NorvalePch.cpp)
target_link_libraries(norvale_test_pch PRIVATE nlohmann_json::nlohmann_json GTest::gmock
                      GTest::gtest)
target_precompile_headers(norvale_test_pch PRIVATE ${NORVALE_PCH_HEADERS}
                          <gtest/gtest.h> <gmock/gmock.h>
                          ${CMAKE_CURRENT_LIST_DIR}/NorvaleTestPchInstantiations.h)

# Every file compiled against a precompiled header used to compile, and
# instrument for the sanitizers, its own copy of each inline function and
# template of the standard library, the JSON library and GoogleTest that it
# used; most of a small test file's compile time went there. With
# NORVALE_PCH_CODEGEN (clang's -fpch-codegen and -fpch-debuginfo), those that
# the precompiled header itself uses or instantiates
# (NorvalePchInstantiations.h, NorvaleTestPchInstantiations.h) are compiled
# once, into an object file made from the header, which every executable
# links (as weak definitions: both headers' objects may hold the same
# function), and the files that use the header only call them. The object
# holds every inline function of those headers, also ones no program calls
# that name symbols the libraries do not export (GoogleTest's char8_t
# printers, libstdc++'s internals), so it is compiled one function to a
# section and the programs link with --gc-sections, which drops them. It goes
# into a static library of its own whose symbols are never exported
# (--exclude-libs): should a program export every symbol (--export-dynamic,
# which GModule's link flags ask for and CMakeLists.txt takes out again), an
# exported function is kept. Only lld was tried
# for this, so the option is on with lld.
if(NORVALE_HAVE_LLD)
  set(NORVALE_PCH_CODEGEN_DEFAULT ON)
else()
  set(NORVALE_PCH_CODEGEN_DEFAULT OFF)
endif()
option(NORVALE_PCH_CODEGEN
       "Compile the precompiled headers' inline functions once, into an object each program links"
       ${NORVALE_PCH_CODEGEN_DEFAULT})
if(NORVALE_PCH_CODEGEN)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" norvale_pch_config)
  separate_arguments(norvale_pch_object_flags UNIX_COMMAND
                     "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${norvale_pch_config}}")
  foreach(pch_target norvale_pch norvale_test_pch)
    target_compile_options(${pch_target} PRIVATE -fpch-codegen -fpch-debuginfo)
    # Where CMake's Ninja and Makefile generators put a target's header.
    set(pch_file ${PROJECT_BINARY_DIR}/CMakeFiles/${pch_target}.dir/cmake_pch.hxx.pch)
    set(pch_object ${PROJECT_BINARY_DIR}/CMakeFiles/${pch_target}.dir/cmake_pch_code.o)
    add_custom_command(OUTPUT ${pch_object}
      COMMAND ${CMAKE_CXX_COMPILER} ${norvale_pch_object_flags} -pthread
              -ffunction-sections -fdata-sections -c ${pch_file} -o ${pch_object}
      DEPENDS ${pch_file} ${pch_target}
      COMMENT "Compiling the inline functions of ${pch_target}'s precompiled header"
      VERBATIM)
    add_library(${pch_target}_code STATIC ${pch_object})
    set_target_properties(${pch_target}_code PROPERTIES LINKER_LANGUAGE CXX)
  endforeach()
endif()

# Links an executable or shared library with the objects of the precompiled
# headers its own or its libraries' files were compiled against: the
# library header's, and for a test executable the test header's as well.
function(norvale_link_pch_objects target test)
  if(NOT NORVALE_PCH_CODEGEN)
    return()
  endif()
  set(pch_targets norvale_pch)
  if(test)
    list(APPEND pch_targets norvale_test_pch)
  endif()
  foreach(pch_target IN LISTS pch_targets)
    # Either signature of target_link_libraries may have been used on target.
    set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES ${pch_target}_code)
    target_link_options(${target} PRIVATE
                        "LINKER:--exclude-libs=$<TARGET_FILE_NAME:${pch_target}_code>")
  endforeach()
  target_link_options(${target} PRIVATE LINKER:--gc-sections)
endfunction()

# Gives every C++ library and executable below <dir> that has no precompiled
# header of its own one of the shared ones.
function(norvale_reuse_pch dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
       OR target MATCHES "^norvale_(test_)?pch(_code)?$" OR own OR reused)
      continue()
    endif()
    get_target_property(test ${target} NORVALE_TEST_EXECUTABLE)
    if(test)
      target_precompile_headers(${target} REUSE_FROM norvale_test_pch)
    else()
      target_precompile_headers(${target} REUSE_FROM norvale_pch)
    endif()
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      norvale_link_pch_objects(${target} "${test}")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    # The fuzz build instruments its own copies of the sources; elsewhere the
    # fuzz targets are ordinary programs of the tree.
    if(NOT (NORVALE_FUZZ AND subdir MATCHES "^${CMAKE_SOURCE_DIR}/fuzz(/|$)"))
      norvale_reuse_pch(${subdir})
    endif()
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL norvale_reuse_pch ${CMAKE_SOURCE_DIR})
