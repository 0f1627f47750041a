# Builds the launcher from scratch in folders of other names and depths, and fails unless
# every executable is byte for byte the same: the same as REFERENCE when one is given, else
# the same as the first. A timestamp or a build path inside the image would make them
# differ. CASE, when given, names a file that sets SETTINGS, the brand settings to build
# with (a list of NAME=VALUE).
cmake_minimum_required(VERSION 3.25)
set(SETTINGS "")
if(CASE)
  include(${CASE})
endif()
file(REMOVE_RECURSE ${WORK_DIR})
set(folders "${WORK_DIR}/first" "${WORK_DIR}/a-second/build-with-a-longer-name")
set(toolchainArg "")
if(TOOLCHAIN)
  set(toolchainArg "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
set(settingArgs "")
foreach(setting IN LISTS SETTINGS)
  list(APPEND settingArgs "-D${setting}")
endforeach()
set(want "")
if(REFERENCE)
  file(SHA256 ${REFERENCE} want)
endif()
foreach(folder IN LISTS folders)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${folder} -G ${GENERATOR} ${toolchainArg}
      -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DBUILD_TESTING=OFF ${settingArgs}
    OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "configuring ${folder} failed")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${folder} --target ${TARGET} --config ${BUILD_TYPE}
    OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "building in ${folder} failed")
  endif()
  file(GLOB_RECURSE built "${folder}/*/${EXE_NAME}.exe")
  if(NOT built)
    message(FATAL_ERROR "no ${EXE_NAME}.exe below ${folder}")
  endif()
  list(GET built 0 built)
  file(SHA256 ${built} got)
  if(want STREQUAL "")
    set(want ${got})
    set(firstBuilt ${built})
  elseif(NOT got STREQUAL want)
    message(FATAL_ERROR "${built} (${got}) differs from ${REFERENCE}${firstBuilt} (${want})")
  endif()
  message(STATUS "${built}: sha256 ${got}")
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
