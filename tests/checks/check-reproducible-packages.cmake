# The packages as a published build's can be checked: two builds from the same sources and
# settings, in other folders, with SOURCE_DATE_EPOCH set, give the same bytes for both
# packages; a build with another version or another address gets other codes; and the
# next version's reproducible package upgrades this one's, leaving one product installed.
# Run with cmake -P, with SOURCE_DIR, WORK_DIR, GENERATOR, TOOLCHAIN, BUILD_TYPE, EMULATOR.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check-common.cmake)
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
if(EMULATOR)
  list(GET EMULATOR 0 runner)
  set(EMULATOR ${runner} ${WORK_DIR}/wine-prefix)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
set(epoch 1700000000)
set(wrong "")

# Builds the packages (and `targets`) in WORK_DIR/folder with the given settings.
function(build folder testing targets)
  brindlemoor_configure(${WORK_DIR}/${folder} failed out -DBUILD_TESTING=${testing} ${ARGN})
  if(failed)
    message(FATAL_ERROR "configuring ${folder} failed: ${out}")
  endif()
  brindlemoor_build(${WORK_DIR}/${folder} TARGETS msi ${targets} ENV SOURCE_DATE_EPOCH=${epoch})
endfunction()

# ProductCode and package code of a package, as "product=GUID;package=GUID".
function(codes msi result)
  execute_process(COMMAND msiinfo export ${msi} Property OUTPUT_VARIABLE table)
  string(REGEX MATCH "ProductCode\t({[^\r\n]*})" found "${table}")
  set(product "${CMAKE_MATCH_1}")
  execute_process(COMMAND msiinfo suminfo ${msi} OUTPUT_VARIABLE summary)
  string(REGEX MATCH "Revision number \\(UUID\\): ({[^\r\n]*})" found "${summary}")
  set(${result} "product=${product};package=${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

build(first ON "package_test;standin")
build(second OFF "")
build(newer OFF "" -DBRINDLEMOOR_VERSION=1.2.0.0)
build(elsewhere OFF "" -DBRINDLEMOOR_APP_URL=https://elsewhere.example/app/)

foreach(suffix IN ITEMS x64.msi x64-machine.msi)
  set(first ${WORK_DIR}/first/Brindlemoor-1.0.0-${suffix})
  file(SHA256 ${first} want)
  file(SHA256 ${WORK_DIR}/second/Brindlemoor-1.0.0-${suffix} got)
  if(NOT got STREQUAL want)
    string(APPEND wrong "\n  Brindlemoor-1.0.0-${suffix} differs between two builds (${want}, ${got})")
  endif()
  message(STATUS "Brindlemoor-1.0.0-${suffix}: sha256 ${want} in both builds")
  codes(${first} firstCodes)
  if(NOT firstCodes MATCHES "^product={.+};package={.+}$")
    string(APPEND wrong "\n  no codes read from ${first}: ${firstCodes}")
  endif()
  foreach(other IN ITEMS newer/Brindlemoor-1.2.0-${suffix} elsewhere/Brindlemoor-1.0.0-${suffix})
    codes(${WORK_DIR}/${other} otherCodes)
    foreach(code IN ZIP_LISTS firstCodes otherCodes)
      if(code_0 STREQUAL code_1)
        string(APPEND wrong "\n  ${other} has the same ${code_0} as the first build")
      endif()
    endforeach()
  endforeach()
endforeach()

# The upgrade, with Wine's own msiexec and msi.dll: the first build's package test with the
# newer build's package.
brindlemoor_wine_path("${WORK_DIR}/newer/Brindlemoor-1.2.0-x64.msi" newer)
file(GLOB_RECURSE test "${WORK_DIR}/first/*/package_test.exe")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env BRINDLEMOOR_NEWER_MSI=${newer} BRINDLEMOOR_NEWER_VERSION=1.2.0.0
    ${EMULATOR} ${test} --gtest_filter=*Newer*
  RESULT_VARIABLE failed)
if(failed)
  string(APPEND wrong "\n  the newer reproducible package did not upgrade the first")
endif()

if(wrong)
  message(FATAL_ERROR "reproducible packages:${wrong}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "two builds gave the same packages; other version and address gave other codes; upgrade leaves one product")
