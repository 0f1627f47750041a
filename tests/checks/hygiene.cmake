# The gate's own hygiene: every C++ file as .clang-format has it, every shell script clean
# under shellcheck, and every Python file clean under pyflakes and as black formats it (its
# setting is in pyproject.toml; the tree is one that Debian 12's black and Debian 13's both
# leave as it is). On Linux the tools are part of the build's dependencies, so a missing one
# fails the test rather than skipping it; elsewhere they are used when found.
file(GLOB_RECURSE cppFiles CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/*.cpp ${CMAKE_SOURCE_DIR}/*.h ${CMAKE_SOURCE_DIR}/*.h.in)
list(FILTER cppFiles EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/build/")
file(GLOB shellFiles CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/* ${CMAKE_SOURCE_DIR}/.ci/*
  ${CMAKE_SOURCE_DIR}/tests/browser/*-* ${CMAKE_SOURCE_DIR}/tests/browser/*.sh
  ${CMAKE_SOURCE_DIR}/tests/arm64/*)
# scripts/import-site, scripts/make-launcher and scripts/render-icons are Python.
list(FILTER shellFiles EXCLUDE REGEX "/(import-site|make-launcher|render-icons)$")

# The kit, the Python scripts, the tests and the benchmark.
file(GLOB_RECURSE pythonFiles CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/kit/*.py
  ${CMAKE_SOURCE_DIR}/tests/*.py ${CMAKE_SOURCE_DIR}/bench/*.py)
list(APPEND pythonFiles ${CMAKE_SOURCE_DIR}/scripts/import-site
  ${CMAKE_SOURCE_DIR}/scripts/make-launcher ${CMAKE_SOURCE_DIR}/scripts/render-icons)

find_program(BRINDLEMOOR_CLANG_FORMAT NAMES clang-format)
find_program(BRINDLEMOOR_SHELLCHECK NAMES shellcheck)
find_program(BRINDLEMOOR_PYFLAKES NAMES pyflakes3 pyflakes)
find_program(BRINDLEMOOR_BLACK NAMES black)
foreach(tool CLANG_FORMAT SHELLCHECK PYFLAKES BLACK)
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
if(BRINDLEMOOR_PYFLAKES)
  add_test(NAME pyflakes COMMAND ${BRINDLEMOOR_PYFLAKES} ${pythonFiles})
endif()
if(BRINDLEMOOR_BLACK)
  add_test(NAME python_format
    COMMAND ${BRINDLEMOOR_BLACK} --check --config ${CMAKE_SOURCE_DIR}/pyproject.toml
      ${pythonFiles})
endif()
