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
  <nlohmann/json.hpp>)

add_library(norvale_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/NorvalePch.cpp)
target_link_libraries(norvale_pch PRIVATE nlohmann_json::nlohmann_json)
target_precompile_headers(norvale_pch PRIVATE ${NORVALE_PCH_HEADERS})

add_library(norvale_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/NorvalePch.cpp)
target_link_libraries(norvale_test_pch PRIVATE nlohmann_json::nlohmann_json GTest::gmock
                      GTest::gtest)
target_precompile_headers(norvale_test_pch PRIVATE ${NORVALE_PCH_HEADERS}
                          <gtest/gtest.h> <gmock/gmock.h>)

# Gives every C++ library and executable below <dir> that has no precompiled
# header of its own one of the shared ones.
function(norvale_reuse_pch dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
       OR target MATCHES "^norvale_(test_)?pch$" OR own OR reused)
      continue()
    endif()
    get_target_property(test ${target} NORVALE_TEST_EXECUTABLE)
    if(test)
      target_precompile_headers(${target} REUSE_FROM norvale_test_pch)
    else()
      target_precompile_headers(${target} REUSE_FROM norvale_pch)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    if(NOT subdir MATCHES "^${CMAKE_SOURCE_DIR}/fuzz(/|$)")
      norvale_reuse_pch(${subdir})
    endif()
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL norvale_reuse_pch ${CMAKE_SOURCE_DIR})
