# The launcher in MSVC's dialect: built with clang-cl and lld-link (cmake/clang-cl.cmake,
# CMakeLists.txt's MSVC branch), then held to the startup and memset check and to the
# cross-built end_to_end_test and image_test, which take it through
# BRINDLEMOOR_LAUNCHER_UNDER_TEST. Gets SOURCE_DIR, WORK_DIR, GENERATOR, BUILD_TYPE, OBJDUMP,
# TESTS_DIR (the folder of the test executables) and EMULATOR (its parts joined by "|").
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check-common.cmake)

find_program(clangCl NAMES clang-cl-16)
find_program(lldLink NAMES lld-link-16)
if(NOT clangCl OR NOT lldLink)
  # ctest reads this line as a skip; scripts/deps installs both, so CI never skips.
  message("SKIPPED: no clang-cl 16 or lld-link 16 here (Debian 12's clang-tools-16 and lld-16)")
  return()
endif()

set(TOOLCHAIN ${SOURCE_DIR}/cmake/clang-cl.cmake)
brindlemoor_configure(${WORK_DIR} failed output -DBUILD_TESTING=OFF)
if(failed)
  message(FATAL_ERROR "configuring the clang-cl build failed: ${output}")
endif()
brindlemoor_build(${WORK_DIR} TARGETS Brindlemoor)

file(GLOB objects ${WORK_DIR}/CMakeFiles/Brindlemoor.dir/*.obj)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} "-DOBJECTS=${objects}"
    -P ${SOURCE_DIR}/tests/checks/check-startup.cmake
  RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(failed)
  message(FATAL_ERROR "the clang-cl build's objects: ${said}")
endif()

file(GLOB exe ${WORK_DIR}/bin/*.exe)
brindlemoor_wine_path(${exe} launcher)
# A Wine prefix of this check's own, as the branded checks have, beside the build.
string(REPLACE "|" ";" emulator "${EMULATOR}")
list(GET emulator 0 runner)
set(emulator ${runner} ${WORK_DIR}-wine-prefix)
set(faults "")
foreach(test IN ITEMS end_to_end_test image_test)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "BRINDLEMOOR_LAUNCHER_UNDER_TEST=${launcher}"
      ${emulator} ${TESTS_DIR}/${test}.exe
    RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(failed)
    string(APPEND faults "\n${test} against ${exe}:\n${said}")
  else()
    string(REGEX MATCH "\\[  PASSED  \\] [0-9]+ tests?" passed "${said}")
    message(STATUS "${test} against the clang-cl build: ${passed}")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "${faults}")
endif()
