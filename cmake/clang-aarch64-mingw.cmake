# Cross-build for Windows on ARM64 with Debian's clang and lld, targeting
# aarch64-w64-mingw32: mingw-w64's headers, which know ARM64, and llvm-windres for the
# resources. Debian has no ARM64 mingw runtime, so only the launcher, which needs none, is
# built this way; its KERNEL32 import library is made by llvm-dlltool at build time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)

set(toolchainTarget aarch64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES clang-16 REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++-16 REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES llvm-windres-16 REQUIRED)
find_program(BRINDLEMOOR_DLLTOOL NAMES llvm-dlltool-16 REQUIRED)
set(CMAKE_C_COMPILER_TARGET ${toolchainTarget})
set(CMAKE_CXX_COMPILER_TARGET ${toolchainTarget})
set(CMAKE_RC_FLAGS_INIT "--target=${toolchainTarget} -I /usr/share/mingw-w64/include")
# CMake's compiler check links a test program, which would need the runtime there is none of.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(mingwHeaders /usr/share/mingw-w64/include)
set(CMAKE_C_FLAGS_INIT "-isystem ${mingwHeaders}")
# libc++'s headers stand in for the C++ library, of which the launcher uses only headers.
set(CMAKE_CXX_FLAGS_INIT "-isystem /usr/lib/llvm-16/include/c++/v1 -isystem ${mingwHeaders}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")
# CMake names mingw's usual libraries on every link; the launcher links KERNEL32 alone, and
# its import library is the one made from launcher/kernel32.def.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "")
