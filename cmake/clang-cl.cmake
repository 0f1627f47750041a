# MSVC's dialect on Debian: clang-cl and lld-link take MSVC's options, follow its code
# generation rules and link as link.exe does, so CMakeLists.txt's MSVC branch is what this
# build compiles with. mingw-w64's headers stand in for the Windows SDK's, libc++'s for the
# MSVC STL's, and mingw's import library for kernel32.lib. Only the launcher is built this
# way: the tests need a C and C++ runtime, and there is no MSVC runtime here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

find_program(CMAKE_C_COMPILER NAMES clang-cl-16 clang-cl REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang-cl-16 clang-cl REQUIRED)
find_program(CMAKE_LINKER NAMES lld-link-16 lld-link REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES llvm-rc-16 llvm-rc REQUIRED)
find_program(CMAKE_MT NAMES llvm-mt-16 llvm-mt REQUIRED)
find_program(CMAKE_AR NAMES llvm-lib-16 llvm-lib REQUIRED)
# CMake's compiler check links a test program, which would need the runtime there is none of.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(mingwRoot /usr/x86_64-w64-mingw32)
set(libcxxHeaders /usr/lib/llvm-16/include/c++/v1)
set(shims
  # mingw's headers choose their GCC paths by __GNUC__, which clang-cl leaves undefined.
  /clang:-fgnuc-version=4.2.1
  # _mingw.h defines __declspec away unless it is a macro already.
  -D__declspec=__declspec
  # intrin.h declares _ReadWriteBarrier as a function where clang has a builtin of that name.
  -D_ReadWriteBarrier=_ReadWriteBarrier
  # psdk_inc/intrin-impl.h defines these string intrinsics, which clang-cl has built in.
  -D__INTRINSIC_DEFINED___movsb -D__INTRINSIC_DEFINED___movsw -D__INTRINSIC_DEFINED___movsd
  -D__INTRINSIC_DEFINED___movsq -D__INTRINSIC_DEFINED___stosb -D__INTRINSIC_DEFINED___stosw
  -D__INTRINSIC_DEFINED___stosd -D__INTRINSIC_DEFINED___stosq
  # setjmpex.h and the CRT's inline functions name runtime entry points there are none of.
  -D_INC_SETJMPEX -D__CRT__NO_INLINE
  # libc++ in MSVC mode includes vcruntime.h, which is MSVC's; and libc++ 16 takes its
  # Windows paths by __MINGW32__ when it is not MSVC's STL.
  -D_LIBCPP_NO_VCRUNTIME -D__MINGW32__
  # The stand-ins, searched as the SDK's and the STL's own would be.
  /clang:-isystem${libcxxHeaders} /imsvc${mingwRoot}/include)
string(JOIN " " shimFlags ${shims})
set(CMAKE_C_FLAGS_INIT "${shimFlags}")
set(CMAKE_CXX_FLAGS_INIT "${shimFlags}")
# llvm-rc finds windows.h where the compiler does.
set(CMAKE_RC_FLAGS_INIT "-I ${mingwRoot}/include")

# kernel32.lib: mingw's import library, under the name lld-link looks for.
set(importLibraries ${CMAKE_BINARY_DIR}/import-libraries)
file(MAKE_DIRECTORY ${importLibraries})
file(CREATE_LINK ${mingwRoot}/lib/libkernel32.a ${importLibraries}/kernel32.lib SYMBOLIC)
set(CMAKE_EXE_LINKER_FLAGS_INIT "/LIBPATH:${importLibraries}")
# CMake names the SDK's usual libraries on every MSVC link; of the SDK only kernel32.lib is
# stood in for here, and the launcher links that one and no other.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "")
