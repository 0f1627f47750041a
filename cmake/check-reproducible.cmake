# Builds the launcher twice more from scratch, in folders of other names and depths, and
# fails unless both executables are byte for byte the one given as REFERENCE. A timestamp
# or a build path inside the image would make them differ.
file(REMOVE_RECURSE ${WORK_DIR})
set(folders "${WORK_DIR}/first" "${WORK_DIR}/a-second/build-with-a-longer-name")
set(toolchainArg "")
if(TOOLCHAIN)
  set(toolchainArg "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
foreach(folder IN LISTS folders)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${folder} -G ${GENERATOR} ${toolchainArg}
      -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DBUILD_TESTING=OFF -DBRINDLEMOOR_APP_URL=${APP_URL}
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
  file(GLOB_RECURSE built "${folder}/*/${TARGET}.exe")
  if(NOT built)
    message(FATAL_ERROR "no ${TARGET}.exe below ${folder}")
  endif()
  list(GET built 0 built)
  file(SHA256 ${built} got)
  file(SHA256 ${REFERENCE} want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${built} (${got}) differs from ${REFERENCE} (${want})")
  endif()
  message(STATUS "${built}: identical, sha256 ${got}")
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
