# The launcher's brand: which web application it opens and how it is named and marked.
# Each setting is a cache variable; left empty it takes the web app manifest's value when
# BRINDLEMOOR_MANIFEST names one, and otherwise the default below. Everything that carries
# a name, a version or an icon is made from the brand* values computed here, never retyped.
include(${CMAKE_CURRENT_LIST_DIR}/brand.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/manifest.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/icons.cmake)

set(BRINDLEMOOR_APP_URL "" CACHE STRING
  "Start address, https://HOST[:PORT]/[PATH/] (default https://brindlemoor.example/)")
set(BRINDLEMOOR_NAME "" CACHE STRING
  "One-word name: profile folder, file and package names (default Brindlemoor)")
set(BRINDLEMOOR_DISPLAY_NAME "" CACHE STRING
  "Display name: product name, description, Start-menu entry (default Brindle Moor)")
set(BRINDLEMOOR_PUBLISHER "" CACHE STRING "Publisher (default: the display name)")
set(BRINDLEMOOR_VERSION "" CACHE STRING "Version a.b.c.d (default 1.0.0.0)")
set(BRINDLEMOOR_ICON "" CACHE FILEPATH
  "Folder with icon-16/32/48/256.png, or an SVG file (default: the images in resources/)")
set(BRINDLEMOOR_MANIFEST "" CACHE FILEPATH "Web app manifest to take the brand from (default none)")

set(manifestName "")
set(manifestWord "")
set(manifestStartUrl "")
set(manifestStartRelative FALSE)
set(manifestSvg "")
set(manifestPngs "")
if(NOT BRINDLEMOOR_MANIFEST STREQUAL "")
  get_filename_component(manifestFile "${BRINDLEMOOR_MANIFEST}" ABSOLUTE)
  brindlemoor_read_manifest("${manifestFile}" "${BRINDLEMOOR_APP_URL}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${manifestFile}")
endif()

# The first of: the variable as given, the manifest's value, the default. `origin` tells the
# user which one it was.
function(brindlemoor_pick variable fromManifest default result)
  if(NOT "${${variable}}" STREQUAL "")
    set(${result} "${${variable}}" PARENT_SCOPE)
    set(origin "${variable}")
  elseif(NOT fromManifest STREQUAL "")
    set(${result} "${fromManifest}" PARENT_SCOPE)
    set(origin "the manifest")
  else()
    set(${result} "${default}" PARENT_SCOPE)
    set(origin "the default")
  endif()
  set(${result}Origin "${origin}" PARENT_SCOPE)
endfunction()

# A relative start_url needs BRINDLEMOOR_APP_URL as the address it is relative to, so there
# the variable is the base and the resolved start_url the address.
if(manifestStartRelative)
  set(brandUrl "${manifestStartUrl}")
  set(brandUrlOrigin "the manifest's start_url, resolved against BRINDLEMOOR_APP_URL")
else()
  brindlemoor_pick(BRINDLEMOOR_APP_URL "${manifestStartUrl}" "https://brindlemoor.example/" brandUrl)
endif()
brindlemoor_pick(BRINDLEMOOR_NAME "${manifestWord}" "Brindlemoor" brandName)
brindlemoor_pick(BRINDLEMOOR_DISPLAY_NAME "${manifestName}" "Brindle Moor" brandDisplayName)
brindlemoor_pick(BRINDLEMOOR_PUBLISHER "" "${brandDisplayName}" brandPublisher)
brindlemoor_pick(BRINDLEMOOR_VERSION "" "1.0.0.0" brandVersion)

# A manifest's value is named by its field when it breaks a rule.
foreach(setting IN ITEMS "Url;BRINDLEMOOR_APP_URL;start_url;app_url"
                         "Name;BRINDLEMOOR_NAME;short_name (or name);name"
                         "DisplayName;BRINDLEMOOR_DISPLAY_NAME;name;text"
                         "Publisher;BRINDLEMOOR_PUBLISHER;;text"
                         "Version;BRINDLEMOOR_VERSION;;version")
  list(GET setting 0 key)
  list(GET setting 1 variable)
  list(GET setting 2 field)
  list(GET setting 3 rule)
  set(label "${variable}")
  if(brand${key}Origin MATCHES "^the manifest")
    set(label "\"${field}\" of ${manifestFile}")
  endif()
  brindlemoor_require("${label}" "${brand${key}}" ${rule})
endforeach()

string(REPLACE "." ";" brandVersionParts "${brandVersion}")
list(GET brandVersionParts 0 brandVersionMajor)
list(GET brandVersionParts 1 brandVersionMinor)
list(GET brandVersionParts 2 brandVersionPatch)
list(GET brandVersionParts 3 brandVersionTweak)
# Package names carry three numbers, as Windows Installer compares only those.
set(brandShortVersion "${brandVersionMajor}.${brandVersionMinor}.${brandVersionPatch}")

# The icon source: the variable, then the manifest's icons, then the committed images.
if(NOT BRINDLEMOOR_ICON STREQUAL "")
  get_filename_component(iconPath "${BRINDLEMOOR_ICON}" ABSOLUTE)
  if(IS_DIRECTORY "${iconPath}")
    set(iconSource "folder:${iconPath}")
  elseif(EXISTS "${iconPath}" AND iconPath MATCHES "\\.[Ss][Vv][Gg]$")
    set(iconSource "svg:${iconPath}")
  else()
    message(FATAL_ERROR "BRINDLEMOOR_ICON is \"${BRINDLEMOOR_ICON}\", which is neither a folder "
      "holding icon-16.png, icon-32.png, icon-48.png and icon-256.png nor an SVG file.")
  endif()
  set(iconVariable BRINDLEMOOR_ICON)
elseif(NOT manifestSvg STREQUAL "")
  set(iconSource "svg:${manifestSvg}")
  set(iconVariable "icons of ${manifestFile}")
elseif(NOT manifestPngs STREQUAL "")
  set(iconSource "pngs:${manifestPngs}")
  set(iconVariable "icons of ${manifestFile}")
elseif(NOT BRINDLEMOOR_MANIFEST STREQUAL "")
  message(FATAL_ERROR "${manifestFile} has no usable icon (a square PNG or an SVG). Set "
    "BRINDLEMOOR_ICON to a folder or an SVG; BRINDLEMOOR_ICON=${CMAKE_SOURCE_DIR}/resources "
    "keeps the default icon.")
else()
  set(iconSource "folder:${CMAKE_SOURCE_DIR}/resources")
  set(iconVariable BRINDLEMOOR_ICON)
endif()
string(REGEX REPLACE "^[a-z]+:" "" iconInputs "${iconSource}")
foreach(item IN LISTS iconInputs)
  string(REGEX REPLACE "^[0-9]+\\|" "" item "${item}")
  if(IS_DIRECTORY "${item}")
    foreach(size IN LISTS brindlemoorIconSizes)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${item}/icon-${size}.png")
    endforeach()
  else()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${item}")
  endif()
endforeach()
set(brandIconDir "${CMAKE_BINARY_DIR}/generated/icons")
brindlemoor_make_icons("${iconVariable}" "${iconSource}" "${brandIconDir}")
foreach(size IN LISTS brindlemoorIconSizes)
  file(SIZE "${brandIconDir}/icon-${size}.png" icon${size}Size)
endforeach()

message(STATUS "Brand: ${brandDisplayName} (${brandName}.exe) ${brandVersion} by ${brandPublisher}")
message(STATUS "  address ${brandUrl} (from ${brandUrlOrigin})")
foreach(line IN LISTS from)
  message(STATUS "  icon ${line}")
endforeach()
