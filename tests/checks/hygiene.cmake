# The gate's own hygiene: every C++ file as .clang-format has it, and every shell script
# clean under shellcheck. On Linux both tools are part of the build's dependencies, so a
# missing one fails the test rather than skipping it; elsewhere they are used when found.
file(GLOB_RECURSE cppFiles CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/*.cpp ${CMAKE_SOURCE_DIR}/*.h ${CMAKE_SOURCE_DIR}/*.h.in)
list(FILTER cppFiles EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/build/")
file(GLOB shellFiles CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/* ${CMAKE_SOURCE_DIR}/.ci/*
  ${CMAKE_SOURCE_DIR}/tests/browser/*-* ${CMAKE_SOURCE_DIR}/tests/browser/*.sh)
# scripts/import-site, scripts/make-launcher and scripts/render-icons are Python.
list(FILTER shellFiles EXCLUDE REGEX "/(import-site|make-launcher|render-icons)$")

find_program(BRINDLEMOOR_CLANG_FORMAT NAMES clang-format)
find_program(BRINDLEMOOR_SHELLCHECK NAMES shellcheck)
foreach(tool CLANG_FORMAT SHELLCHECK)
  if(NOT BRINDLEMOOR_${tool} AND CMAKE_HOST_UNIX)
    set(BRINDLEMOOR_${tool} ${CMAKE_COMMAND} -E false)
  endif()
endforeach()
if(BRINDLEMOOR_CLANG_FORMAT)
  add_test(NAME format COMMAND ${BRINDLEMOOR_CLANG_FORMAT} --dry-run -Werror ${cppFiles})
endif()
if(BRINDLEMOOR_SHELLCHECK)
  add_test(NAME shellcheck COMMAND ${BRINDLEMOOR_SHELLCHECK} -x ${shellFiles}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
endif()
