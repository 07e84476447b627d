# The Windows build cross-compiled on Debian (toolchain cmake/mingw-w64-x86_64.cmake). The mingw
# sysroot has none of the host's packages, so what the Windows build takes from them is brought in
# here from the host's sources:
#  - nlohmann-json, header-only: its headers, copied alone into the build folder (adding the host's
#    /usr/include itself would put glibc's headers in front of mingw's);
#  - xxhash, its one header compiled inline (the library's own XXH_INLINE_ALL mode);
#  - GoogleTest and GoogleMock, built from Debian's sources in /usr/src/googletest.
# libcurl, OpenSSL, GTK and WebKitGTK have no mingw form: the Windows build uses WinHTTP, BCrypt and
# (later) WebView2 instead, and does not look for them.

set(VORLANE_JSON_ORIGEN /usr/include/nlohmann)
if(NOT EXISTS ${VORLANE_JSON_ORIGEN}/json.hpp)
  message(FATAL_ERROR "Falta nlohmann-json (paquete nlohmann-json3-dev)")
endif()
set(VORLANE_TERCEROS ${CMAKE_BINARY_DIR}/terceros/include)
file(COPY ${VORLANE_JSON_ORIGEN} DESTINATION ${VORLANE_TERCEROS})
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${VORLANE_TERCEROS})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

set(VORLANE_XXHASH_ORIGEN /usr/include/xxhash.h)
if(NOT EXISTS ${VORLANE_XXHASH_ORIGEN})
  message(FATAL_ERROR "Falta xxhash (paquete libxxhash-dev)")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/terceros/xxhash)
file(COPY ${VORLANE_XXHASH_ORIGEN} DESTINATION ${CMAKE_BINARY_DIR}/terceros/xxhash)
add_library(xxhash INTERFACE)
target_include_directories(xxhash SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/terceros/xxhash)
target_compile_definitions(xxhash INTERFACE XXH_INLINE_ALL)

# Called from tests/CMakeLists.txt in place of find_package(GTest): the same target names.
macro(vorlane_googletest_windows)
  set(VORLANE_GOOGLETEST /usr/src/googletest)
  if(NOT EXISTS ${VORLANE_GOOGLETEST}/CMakeLists.txt)
    message(FATAL_ERROR "Faltan las fuentes de GoogleTest (paquete googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VORLANE_GOOGLETEST} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # It names its targets GTest::gtest, GTest::gmock, … itself. Its own sources are not ours to warn
  # about.
  foreach(t gtest gtest_main gmock gmock_main)
    target_compile_options(${t} PRIVATE -w)
  endforeach()
endmacro()
