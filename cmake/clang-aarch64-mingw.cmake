# Cross-build for Windows on ARM64 with Debian's clang and lld, targeting
# aarch64-w64-mingw32: mingw-w64's headers, which know ARM64, and llvm-windres for the
# resources. Debian has no ARM64 mingw runtime, so by default only the launcher, which needs
# none, is built this way; its KERNEL32 import library is made by llvm-dlltool at build time.
# BRINDLEMOOR_ARM64_RUNTIME names a runtime of the layout tests/arm64/prepare makes (a mingw
# sysroot and a clang resource folder with compiler-rt's builtins); with it, whole programs
# (the tests) are built too, with libc++, libunwind and compiler-rt.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)

set(toolchainTarget aarch64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES clang-16 REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++-16 REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES llvm-windres-16 REQUIRED)
find_program(CMAKE_OBJDUMP NAMES llvm-objdump-16 REQUIRED)
find_program(BRINDLEMOOR_DLLTOOL NAMES llvm-dlltool-16 REQUIRED)
# lld of the same release as the compiler: an unversioned ld.lld may be an older one, which
# refuses what clang 16 writes into objects for mingw.
find_program(BRINDLEMOOR_LLD NAMES ld.lld-16 REQUIRED)
set(CMAKE_C_COMPILER_TARGET ${toolchainTarget})
set(CMAKE_CXX_COMPILER_TARGET ${toolchainTarget})
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRINDLEMOOR_ARM64_RUNTIME)
set(linkerFlags "-fuse-ld=lld --ld-path=${BRINDLEMOOR_LLD}")

if(BRINDLEMOOR_ARM64_RUNTIME)
  set(runtime ${BRINDLEMOOR_ARM64_RUNTIME})
  set(runtimeFlags "--sysroot=${runtime} -resource-dir=${runtime}/clang")
  set(CMAKE_C_FLAGS_INIT "${runtimeFlags}")
  set(CMAKE_CXX_FLAGS_INIT "${runtimeFlags} -stdlib=libc++")
  set(CMAKE_RC_FLAGS_INIT "--target=${toolchainTarget} -I ${runtime}/${toolchainTarget}/include")
  # The launcher links with -nostdlib, which leaves the last three unused.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${linkerFlags} ${runtimeFlags} -stdlib=libc++ \
--rtlib=compiler-rt -unwindlib=libunwind -Wno-unused-command-line-argument")
else()
  set(CMAKE_RC_FLAGS_INIT "--target=${toolchainTarget} -I /usr/share/mingw-w64/include")
  # CMake's compiler check links a test program, which would need the runtime there is none of.
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(mingwHeaders /usr/share/mingw-w64/include)
  set(CMAKE_C_FLAGS_INIT "-isystem ${mingwHeaders}")
  # libc++'s headers stand in for the C++ library, of which the launcher uses only headers.
  set(CMAKE_CXX_FLAGS_INIT "-isystem /usr/lib/llvm-16/include/c++/v1 -isystem ${mingwHeaders}")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${linkerFlags}")
  # CMake names mingw's usual libraries on every link; the launcher links KERNEL32 alone, and
  # its import library is the one made from launcher/kernel32.def.
  set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "")
  set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "")
endif()
