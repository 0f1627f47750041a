# Checks this build's packages: their tables against PACKAGE_TABLES, then the package tests.
# CASE names a file that sets SETTINGS (the brand settings of this build), PACKAGE_NAME and
# PACKAGE_TABLES. For the upgrade the same launcher is built once more with the version
# NEWER_VERSION, and TEST runs under EMULATOR with that package named in its environment.
# ARCH (x64 or arm64) is the architecture of the build and its packages.
cmake_minimum_required(VERSION 3.25)
include(${CASE})
include(${CMAKE_CURRENT_LIST_DIR}/package-tables.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/check-common.cmake)
brindlemoor_home_snapshot(homeBefore)
brindlemoor_check_package_tables(${BUILD_DIR} ${PACKAGE_NAME} "${PACKAGE_TABLES}" wrong)
if(wrong)
  message(FATAL_ERROR "the packages do not carry what the settings say:${wrong}")
endif()
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
file(REMOVE_RECURSE ${WORK_DIR})
# The last -D of a variable is the one that counts, so the newer version wins over SETTINGS'.
brindlemoor_setting_args("${SETTINGS}" settingArgs)
brindlemoor_configure(${WORK_DIR} failed out -DBUILD_TESTING=OFF ${settingArgs}
  -DBRINDLEMOOR_VERSION=${NEWER_VERSION})
if(failed)
  message(FATAL_ERROR "configuring ${WORK_DIR} failed: ${out}")
endif()
brindlemoor_build(${WORK_DIR} TARGETS msi)
file(GLOB newer "${WORK_DIR}/*-${ARCH}.msi")
list(LENGTH newer count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one per-user package in ${WORK_DIR}: ${newer}")
endif()
brindlemoor_wine_path("${newer}" newer)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env BRINDLEMOOR_NEWER_MSI=${newer}
    BRINDLEMOOR_NEWER_VERSION=${NEWER_VERSION} ${EMULATOR} ${TEST} ${ARGUMENTS}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${TEST} failed")
endif()
brindlemoor_expect_home_untouched("${homeBefore}")
file(REMOVE_RECURSE ${WORK_DIR})
