# The launcher's brand: which web application it opens and how it is named and marked.
# Each setting is a cache variable; left empty it takes the web app manifest's value when
# BRINDLEMOOR_MANIFEST names one, and otherwise the default below. The rules and the icon
# pipeline live in the kit (kit/, run as python -m kit.cmake), which writes the brand* values that everything carrying
# a name, a version or an icon is made from; nothing here retypes them.
set(BRINDLEMOOR_APP_URL "" CACHE STRING
  "Start address, any https address (default: the manifest's start_url, else https://brindlemoor.example/)")
set(BRINDLEMOOR_NAME "" CACHE STRING
  "One-word name: profile folder, file and package names (default Brindlemoor)")
set(BRINDLEMOOR_DISPLAY_NAME "" CACHE STRING
  "Display name: product name, description, Start-menu entry (default Brindle Moor)")
set(BRINDLEMOOR_PUBLISHER "" CACHE STRING "Publisher (default: the display name)")
set(BRINDLEMOOR_VERSION "" CACHE STRING "Version a.b.c.d (default 1.0.0.0)")
set(BRINDLEMOOR_ICON "" CACHE FILEPATH
  "Folder with icon-16/32/48/256.png, an SVG, a PNG, an ICO or a WebP (default: the images in resources/)")
set(BRINDLEMOOR_MANIFEST "" CACHE FILEPATH "Web app manifest to take the brand from (default none)")
set(BRINDLEMOOR_DESKTOP_SHORTCUT "" CACHE STRING
  "ON: the packages put a shortcut on the desktop unless DESKTOP_SHORTCUT=0 says otherwise (default OFF)")
set(BRINDLEMOOR_START_AT_LOGIN "" CACHE STRING
  "ON: the packages start the launcher at sign-in unless START_AT_LOGIN=0 says otherwise (default OFF)")
set(BRINDLEMOOR_MANIFEST_URL "" CACHE STRING
  "The https address the manifest is served from, for its relative addresses (default none)")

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

# Each value goes over as hexadecimal UTF-8, so that no quote, semicolon or backslash in it
# is read by anything on the way.
set(brandArgs "")
foreach(setting IN ITEMS BRINDLEMOOR_APP_URL BRINDLEMOOR_NAME BRINDLEMOOR_DISPLAY_NAME
                         BRINDLEMOOR_PUBLISHER BRINDLEMOOR_VERSION BRINDLEMOOR_ICON
                         BRINDLEMOOR_MANIFEST BRINDLEMOOR_MANIFEST_URL
                         BRINDLEMOOR_DESKTOP_SHORTCUT BRINDLEMOOR_START_AT_LOGIN)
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
set(brandIconDir ${brandDir}/icons)
foreach(size IN ITEMS 16 32 48 256)
  file(SIZE "${brandIconDir}/icon-${size}.png" icon${size}Size)
endforeach()
message(STATUS "${said}")
