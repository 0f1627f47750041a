# The ARM64 launcher's tests under ARM64 Wine. STEP is one of:
#   setup    registers the qemu-aarch64 binfmt_misc entry, has tests/arm64/prepare make the
#            arm64 system and the runtime (once), and configures and builds the ARM64 tree
#            (WORK_DIR/tree) whose tests run through tests/arm64/wine-run;
#   run      runs the test TEST of that tree;
#   refused  installs the ARM64 packages under x64 Wine (EMULATOR), which must refuse them;
#   cleanup  removes the binfmt_misc entry.
# Where the tests cannot run here, setup says why in WORK_DIR/skipped and every step skips.
# Gets SOURCE_DIR, WORK_DIR, GENERATOR and STEP; run gets TEST.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check-common.cmake)

set(skipped ${WORK_DIR}/skipped)
set(tree ${WORK_DIR}/tree)
set(binfmtState ${WORK_DIR}/binfmt-state)

function(skip why)
  file(WRITE ${skipped} "${why}")
  # ctest reads this line as a skip.
  message("SKIPPED: ${why}")
endfunction()

if(STEP STREQUAL "cleanup")
  execute_process(COMMAND ${SOURCE_DIR}/tests/arm64/binfmt remove ${binfmtState})
  return()
endif()

# What the setup could not make, no later step can use.
if(STEP MATCHES "^(run|refused)$" AND EXISTS ${skipped})
  file(READ ${skipped} why)
  message("SKIPPED: ${why}")
  return()
endif()

if(STEP STREQUAL "run")
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${tree} -R "^${TEST}$"
      --output-on-failure --no-tests=error
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${TEST} failed under ARM64 Wine")
  endif()
  return()
endif()

if(STEP STREQUAL "refused")
  file(GLOB packages ${tree}/*-arm64.msi ${tree}/*-arm64-machine.msi)
  if(NOT packages)
    message(FATAL_ERROR "the ARM64 tree made no packages")
  endif()
  string(REPLACE "|" ";" emulator "${EMULATOR}")
  foreach(package IN LISTS packages)
    brindlemoor_wine_path(${package} windowsPath)
    # msiexec's whole exit code through cmd, since Linux keeps only its lowest 8 bits.
    execute_process(
      COMMAND ${emulator} cmd /c "msiexec /i ${windowsPath} /qn & echo exit code %errorlevel%"
      RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
    # 1633: ERROR_INSTALL_PLATFORM_UNSUPPORTED, "This installation package is not
    # supported by this processor type".
    if(NOT said MATCHES "exit code 1633")
      message(FATAL_ERROR "x64 Wine's msiexec did not refuse ${package} with 1633: ${said}")
    endif()
    message(STATUS "x64 Wine refuses ${package} (1633)")
  endforeach()
  return()
endif()

file(REMOVE ${skipped})
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(tool clang-16 clang++-16 ld.lld-16 llvm-windres-16 llvm-dlltool-16 llvm-objdump-16
             llvm-ar-16 debootstrap qemu-aarch64-static unshare chroot)
  find_program(found_${tool} NAMES ${tool} PATHS /usr/sbin /sbin)
  if(NOT found_${tool})
    skip("no ${tool} here (scripts/deps installs it where Debian has it)")
    return()
  endif()
endforeach()
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT uid STREQUAL "0")
  skip("the arm64 system is entered with chroot and binfmt_misc set up, which take root")
  return()
endif()
execute_process(COMMAND ${SOURCE_DIR}/tests/arm64/binfmt register ${binfmtState}
  RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(status EQUAL 2)
  string(STRIP "${said}" said)
  skip("${said}")
  return()
elseif(status)
  message(FATAL_ERROR "registering qemu-aarch64 with binfmt_misc failed: ${said}")
endif()

execute_process(COMMAND ${SOURCE_DIR}/tests/arm64/prepare ${WORK_DIR} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the arm64 system or the ARM64 runtime could not be made")
endif()

set(TOOLCHAIN ${SOURCE_DIR}/cmake/clang-aarch64-mingw.cmake)
set(BUILD_TYPE Release)
# The emulator is a list, which no -D on a command line can carry: an initial cache does.
set(emulator ${SOURCE_DIR}/tests/arm64/wine-run ${WORK_DIR}/root ${tree}/wine-prefix)
file(WRITE ${WORK_DIR}/tree-cache.cmake
  "set(CMAKE_CROSSCOMPILING_EMULATOR [==[${emulator}]==] CACHE STRING \"\")\n")
brindlemoor_configure(${tree} failed output
  --fresh -DBRINDLEMOOR_ARM64_RUNTIME=${WORK_DIR}/runtime -C ${WORK_DIR}/tree-cache.cmake)
if(failed)
  message(FATAL_ERROR "configuring the ARM64 tree failed: ${output}")
endif()
brindlemoor_build(${tree}
  TARGETS Brindlemoor standin launcher_test end_to_end_test image_test package_test msi)
message(STATUS "the ARM64 tree is built: ${tree}")
