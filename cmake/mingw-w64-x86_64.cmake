# Cross-build for 64-bit Windows with Debian's mingw-w64 toolchain.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(toolchainPrefix x86_64-w64-mingw32)
# The posix thread model is the one Debian installs by default; everything is linked
# statically, so its threading library never becomes a DLL dependency.
find_program(CMAKE_CXX_COMPILER NAMES ${toolchainPrefix}-g++-posix ${toolchainPrefix}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${toolchainPrefix}-gcc-posix ${toolchainPrefix}-gcc REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${toolchainPrefix}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${toolchainPrefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
