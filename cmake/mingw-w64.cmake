# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix, the
# posix thread model, so std::thread and std::mutex work). Programs are linked statically:
# they import only system DLLs and run as they are under Wine or on Windows.
#
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages built for this target (googletest) live in the build tree, outside the root path.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine. wine64 is the loader Debian installs with the wine64 package;
# the "wine" wrapper package is optional.
find_program(PX_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(PX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PX_WINE})
endif()
