# Cross-builds the Windows programs with Debian's MinGW-w64 and runs them
# under Wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# With Qt for MinGW (windows/build-qt), Qt's own toolchain file loads this one:
#   -DCMAKE_TOOLCHAIN_FILE=<qt>/lib/cmake/Qt6/qt.toolchain.cmake
#   -DQT_CHAINLOAD_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64-compilers.cmake)

# One self-contained .exe: no libstdc++, libgcc or winpthread DLL to ship
# beside it (Wine would not find them either). The desktop program, which
# shares the C++ runtime with the Qt DLLs, drops it (windows/desktop).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs (and gtest's discovery) run through Wine, in a prefix of
# their own inside the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/wine-run;${CMAKE_BINARY_DIR}/wine-prefix)
