# 64-bit Windows, with MinGW-w64 GCC; the tests run the program under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)

# The C++ runtime goes into the executable, so that it runs on its own, as it
# must when copied to a Windows machine without the compiler's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Debian keeps wine64 off PATH. Wine's prefix is made on first start and
# kept in the build tree; Mono and Gecko are not needed to run the program.
find_program(WINE64 wine64 PATHS /usr/lib/wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
  env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
  ${WINE64})
