# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64, and zlib for it:
# libz-mingw-w64-dev):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The programs are linked statically, so each .exe runs with no DLL beside it, and the tests run
# under Wine (Debian: wine, wine64) in a Wine prefix of the build folder's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLET x86_64-w64-mingw32)

# The POSIX thread model gives std::thread and std::mutex in GCC 12; it is linked in statically.
# GoogleTest's project enables C as well.
find_program(CMAKE_CXX_COMPILER NAMES ${MINGW_TRIPLET}-g++-posix ${MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${MINGW_TRIPLET}-gcc-posix ${MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Libraries found are archives, not DLL import libraries: zlib (Debian: libz-mingw-w64-dev) is
# linked in as well.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# CTest and the test discovery run every .exe through Wine, headless and quiet; the first start
# creates the prefix.
find_program(D88CUT_WINE NAMES wine wine64 wine-stable)
if(D88CUT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all
                                    DISPLAY= ${D88CUT_WINE})
endif()
