# The launcher's brand: which web application it opens and how it is named and marked, and
# the signing of what is built. Every setting is a cache variable, declared from the kit's one
# table of them (kit/settings.py); left empty, a brand setting takes the web app manifest's
# value when BRINDLEMOOR_MANIFEST names one, and otherwise its default there. The rules and
# the icon pipeline live in the kit (kit/, run as python -m kit.cmake), which writes the
# brand* values that everything carrying a name, a version or an icon is made from; nothing
# here retypes them.
find_package(Python3 3.9 COMPONENTS Interpreter REQUIRED)
# The kit reads images with Pillow. A Python without it that comes first on PATH (a pyenv or
# a virtual environment) is passed over for the system's, where Debian's python3-pil lives.
function(brindlemoor_has_pillow python result)
  execute_process(COMMAND ${python} -c "import PIL.Image"
    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    set(${result} FALSE PARENT_SCOPE)
  else()
    set(${result} TRUE PARENT_SCOPE)
  endif()
endfunction()
brindlemoor_has_pillow(${Python3_EXECUTABLE} pillowFound)
if(NOT pillowFound AND EXISTS /usr/bin/python3)
  brindlemoor_has_pillow(/usr/bin/python3 pillowFound)
  if(pillowFound)
    # The cache entry for later runs; the plain variable, which find_package set, for this one.
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python 3 with Pillow" FORCE)
    set(Python3_EXECUTABLE /usr/bin/python3)
  endif()
endif()
if(NOT pillowFound)
  message(FATAL_ERROR "The brand kit reads images with Pillow, which ${Python3_EXECUTABLE} lacks: "
    "install it (Debian package python3-pil, which scripts/deps installs; elsewhere pip install Pillow).")
endif()

execute_process(
  COMMAND ${Python3_EXECUTABLE} -m kit.settings
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  RESULT_VARIABLE failed OUTPUT_VARIABLE declarations ERROR_VARIABLE complaints)
if(failed)
  message(FATAL_ERROR "The settings cannot be declared: ${complaints}")
endif()
cmake_language(EVAL CODE "${declarations}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/kit/settings.py)

# Each value goes over as hexadecimal UTF-8, so that no quote, semicolon or backslash in it
# is read by anything on the way.
set(brandArgs "")
foreach(setting IN LISTS brindlemoorSettings)
  string(HEX "${${setting}}" hex)
  list(APPEND brandArgs "${setting}=${hex}")
endforeach()
set(brandDir ${CMAKE_BINARY_DIR}/generated/brand)
execute_process(
  COMMAND ${Python3_EXECUTABLE} -m kit.cmake ${CMAKE_SOURCE_DIR}
    ${brandDir} ${brandArgs}
  # A relative path among the settings is taken from the source folder, as CMake takes it.
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE complaints)
string(STRIP "${said}" said)
string(STRIP "${complaints}" complaints)
if(failed)
  message(FATAL_ERROR "${complaints}")
endif()
if(NOT complaints STREQUAL "")
  message(WARNING "${complaints}")
endif()
include(${brandDir}/brand.cmake)
# The architecture the build is for names its packages and its ZIP.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(ARM64|aarch64)$")
  set(brandArch arm64)
else()
  set(brandArch x64)
endif()
foreach(name IN ITEMS brandPackageUser brandPackageMachine brandZipStem)
  set(${name} ${${name}_${brandArch}})
endforeach()
set(brandIconDir ${brandDir}/icons)
foreach(size IN LISTS brandIconSizes)
  file(SIZE "${brandIconDir}/icon-${size}.png" icon${size}Size)
endforeach()
message(STATUS "${said}")
