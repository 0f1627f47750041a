# Configures and builds a launcher for another web application in a folder of its own, then
# runs the image and end-to-end tests against it. CASE names a file that sets SETTINGS (the
# brand settings, a list of NAME=VALUE) and EXPECT (what the tests must find, a list of
# key=value as tests/expected.h reads them): written out by hand, never taken from what the
# build made of the settings. When CASE also sets PACKAGE_NAME and PACKAGE_TABLES, the
# packages are made, their tables checked and the package tests run as well. CASE may name
# the tests to run in TESTS (image_test and end_to_end_test when it does not) and the
# package tests to run in PACKAGE_FILTER (a --gtest_filter; all but the upgrade by default),
# and the locale the tests run in under Wine in LOCALE.
cmake_minimum_required(VERSION 3.25)
include(${CASE})
include(${CMAKE_CURRENT_LIST_DIR}/package-tables.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/check-common.cmake)
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
# A Wine prefix of its own: the packages it installs must not meet those of tests that run
# beside it (a shared LocalAppData\Programs would outlive either's removal, rightly).
if(EMULATOR)
  list(GET EMULATOR 0 runner)
  set(EMULATOR ${runner} ${WORK_DIR}-wine-prefix)
endif()
brindlemoor_home_snapshot(homeBefore)
file(REMOVE_RECURSE ${WORK_DIR})
brindlemoor_remove_prefix(${WORK_DIR}-wine-prefix)
brindlemoor_setting_args("${SETTINGS}" settingArgs)
brindlemoor_configure(${WORK_DIR} failed out -DBUILD_TESTING=ON ${settingArgs})
if(failed)
  message(FATAL_ERROR "configuring ${WORK_DIR} failed: ${out}")
endif()
if(NOT DEFINED TESTS)
  set(TESTS image_test end_to_end_test)
  if(DEFINED PACKAGE_TABLES)
    list(APPEND TESTS package_test)
  endif()
endif()
if(NOT DEFINED PACKAGE_FILTER)
  # The upgrade needs a second build; the default build's check runs it.
  set(PACKAGE_FILTER "--gtest_filter=-*Newer*")
endif()
set(targets Brindlemoor standin ${TESTS})
set(testNames ${TESTS})
if(DEFINED PACKAGE_TABLES)
  list(APPEND targets msi)
endif()
brindlemoor_build(${WORK_DIR} TARGETS ${targets})

string(REPLACE ";" "\n" lines "${EXPECT}")
set(expectFile ${WORK_DIR}/expected.txt)
file(WRITE ${expectFile} "${lines}\n")
# Under Wine the file is reached through the drive that maps the Linux root.
brindlemoor_wine_path("${expectFile}" expectPath)

if(DEFINED PACKAGE_TABLES)
  brindlemoor_check_package_tables(${WORK_DIR} ${PACKAGE_NAME} "${PACKAGE_TABLES}" wrong)
  if(wrong)
    message(FATAL_ERROR "the packages do not carry what the settings say:${wrong}")
  endif()
endif()
foreach(name IN LISTS testNames)
  file(GLOB_RECURSE test "${WORK_DIR}/*/${name}.exe")
  if(NOT test)
    message(FATAL_ERROR "no ${name}.exe below ${WORK_DIR}")
  endif()
  set(filter "")
  if(name STREQUAL "package_test")
    set(filter "${PACKAGE_FILTER}")
  endif()
  set(locale "")
  if(DEFINED LOCALE)
    set(locale LC_ALL=${LOCALE})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env BRINDLEMOOR_EXPECT=${expectPath} ${locale} ${EMULATOR} ${test}
      ${filter}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${test} failed against the launcher built with ${SETTINGS}")
  endif()
endforeach()
brindlemoor_expect_home_untouched("${homeBefore}")
file(REMOVE_RECURSE ${WORK_DIR})
brindlemoor_remove_prefix(${WORK_DIR}-wine-prefix)
