# Cross build for 64-bit Windows with Debian's mingw-w64 (g++ 12, the -posix thread model so that
# std::thread works). Everything the runtime needs is linked statically, so the .exe runs on its own,
# under wine in the tests as on a real Windows, without looking for libgcc, libstdc++ or winpthread DLLs.
#   cmake --preset windows   (CMakePresets.json: build-windows/ with this file)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VORLANE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VORLANE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORLANE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VORLANE_MINGW}-windres)
set(CMAKE_AR ${VORLANE_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VORLANE_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Libraries and headers come from the mingw sysroot only; programs (code generators) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VORLANE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (and gtest's discovery) run under wine. WINEPREFIX and WINEDEBUG come from the
# environment of the test run (scripts/probar.sh sets them).
find_program(VORLANE_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(VORLANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORLANE_WINE})
endif()
