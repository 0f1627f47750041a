# Which brand settings the build accepts, and what it makes of a web app manifest:
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... [-DTOOLCHAIN=...] -P check-brand.cmake
# Every rule is asked about a table of accepted and refused values; the manifest reader gets
# good and broken files; and a few whole configurations show that a refusal names the
# variable, the value and the rule, and leaves nothing generated.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/brand.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/manifest.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/check-common.cmake)

# Run as a child: read one manifest and print what came of it.
if(DEFINED PROBE_MANIFEST)
  brindlemoor_read_manifest("${PROBE_MANIFEST}" "${PROBE_BASE}")
  message("name=${manifestName}|word=${manifestWord}|url=${manifestStartUrl}|svg=${manifestSvg}|pngs=${manifestPngs}")
  return()
endif()

set(wrong "")
function(expect_rule rule verdict)
  foreach(value IN LISTS ARGN)
    cmake_language(CALL brindlemoor_${rule}_rule "${value}" broken)
    if(verdict STREQUAL "accepted" AND broken)
      set(wrong "${wrong}\n  ${rule} refused \"${value}\"" PARENT_SCOPE)
    elseif(verdict STREQUAL "refused" AND NOT broken)
      set(wrong "${wrong}\n  ${rule} accepted \"${value}\"" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

string(REPEAT "a" 64 a64)
string(REPEAT "a" 65 a65)
string(REPEAT "é" 64 e64)
string(REPEAT "é" 65 e65)
string(ASCII 9 tab)
string(ASCII 127 delete)
string(ASCII 192 175 overlong)  # "/" written in two bytes
string(ASCII 233 lone)          # Latin-1 é: a lead byte with nothing after it
string(ASCII 237 160 128 surrogate)
string(ASCII 194 133 nextLine)  # U+0085, a C1 control

expect_rule(name accepted Brindlemoor a 0abc A-b_c a_ ${a64} CONSOLE COM0 LPT10 NULL Con1)
expect_rule(name refused "" -a _a "a b" a.b "Café" ${a65} CON con Aux nul COM1 lpt9 "a/b")

expect_rule(text accepted "Brindle Moor" "Café Lünd 東京" A "a.b" "Lünd & Söhne" ${e64}
  "😀 Smile" "(Beta)")
expect_rule(text refused "" " lead" "trail " ".lead" "trail." "a${tab}b" "a${delete}b" "a/b"
  "a\\b" "a:b" "a*b" "a?b" "a\"b" "a<b" "a>b" "a|b" ${a65} ${e65} "a${overlong}b" "a${lone}"
  "a${surrogate}b" "a${nextLine}b")

expect_rule(version accepted 1.0.0.0 0.0.0.0 255.255.65535.65535 10.20.300.4000)
expect_rule(version refused 1.0.0 1.0.0.0.0 01.0.0.0 1.00.0.0 256.0.0.0 0.256.0.0 0.0.65536.0
  0.0.0.65536 1.0.0.a "" " 1.0.0.0" 1..0.0 999999.0.0.0 -1.0.0.0 1.0.0.0x)

foreach(case IN ITEMS "Brindle Moor|TRUE" "Tide Tables — Hårbour|TRUE" "Lünd & Söhne €|TRUE"
                      "Café Lünd 東京|FALSE" "Жар|FALSE" "😀|FALSE")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 text)
  list(GET case 1 want)
  brindlemoor_cp1252_ok("${text}" got)
  if(NOT got STREQUAL want)
    string(APPEND wrong "\n  Windows-1252 for \"${text}\": ${got}, not ${want}")
  endif()
endforeach()

# Icon images: the size, the colour type and the interlacing are each checked.
set(fixtures ${SOURCE_DIR}/tests/fixtures)
set(pngCases
  "${SOURCE_DIR}/resources/icon-16.png|16|accepted"
  "${SOURCE_DIR}/resources/icon-256.png|256|accepted"
  "${SOURCE_DIR}/resources/icon-16.png|32|refused"
  "${SOURCE_DIR}/resources/icon.svg|16|refused"
  "${fixtures}/brand/palette-64.png|64|refused"
  "${fixtures}/brand/interlaced-32.png|32|refused"
  "${fixtures}/brand/missing.png|16|refused"
  "${fixtures}/brand|16|refused")
foreach(case IN LISTS pngCases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 file)
  list(GET case 1 size)
  list(GET case 2 verdict)
  brindlemoor_png_rule("${file}" ${size} broken)
  if((verdict STREQUAL "accepted") EQUAL (NOT broken STREQUAL ""))
    string(APPEND wrong "\n  png rule ${verdict} ${file} at ${size}, said \"${broken}\"")
  endif()
endforeach()

# The one-word name made from a manifest's short_name or name.
foreach(case IN ITEMS "Tide Tables!|TideTables" "Café Lünd 東京|CafLnd" "東京|" "--x_y|x_y"
                      "a-b.c/d|a-bcd" "${a65}|${a64}")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 text)
  list(GET case 1 want)
  brindlemoor_manifest_word("${text}" got)
  if(NOT got STREQUAL want)
    string(APPEND wrong "\n  word of \"${text}\" is \"${got}\", not \"${want}\"")
  endif()
endforeach()

# start_url against BRINDLEMOOR_APP_URL: a result, or "!" and a piece of the reason.
set(base "https://harbour.example/app/")
foreach(case IN ITEMS
    "https://x.example/a/||https://x.example/a/"
    "https://x.example/a/|${base}|https://x.example/a/"
    "/|${base}|https://harbour.example/"
    "./|${base}|https://harbour.example/app/"
    "|${base}|https://harbour.example/app/"
    "sub/|${base}|https://harbour.example/app/sub/"
    "../tides/|${base}|https://harbour.example/tides/"
    "../../../x/|${base}|https://harbour.example/x/"
    "a/./b/../c/|${base}|https://harbour.example/app/a/c/"
    "//other.example/x/|${base}|https://other.example/x/"
    "/app/?source=pwa|${base}|!query"
    "./#top|${base}|!query"
    "http://x.example/|${base}|!not https"
    "javascript:alert(1)|${base}|!not https"
    "/x/||!BRINDLEMOOR_APP_URL")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 start)
  list(GET case 1 against)
  list(GET case 2 want)
  brindlemoor_resolve_start_url("${start}" "${against}" got broken)
  if(want MATCHES "^!")
    string(SUBSTRING "${want}" 1 -1 piece)
    string(FIND "${broken}" "${piece}" at)
    if(at LESS 0 OR NOT got STREQUAL "")
      string(APPEND wrong "\n  start_url \"${start}\" gave \"${got}\" (${broken}), not a refusal for ${piece}")
    endif()
  elseif(NOT got STREQUAL want OR NOT broken STREQUAL "")
    string(APPEND wrong "\n  start_url \"${start}\" gave \"${got}\" (${broken}), not ${want}")
  endif()
endforeach()

# The manifest reader, run as a child so that a refusal can be seen: a file, and a piece of
# what it must print ("!" first: of the refusal).
set(manifests ${fixtures}/manifest)
foreach(case IN ITEMS
    "${manifests}/app.webmanifest|name=Tide Tables — Hårbour|word=TideTables|url=https://harbour.example/tides/|svg=|pngs=64|${manifests}/icons/icon-64.png;512|${manifests}/icons/icon-512.png"
    "${manifests}/bad/not-json.webmanifest|!is not a JSON object"
    "${manifests}/bad/name-number.json|!\"name\" must be a string"
    "${manifests}/bad/icons-object.json|!\"icons\" must be an array"
    "${manifests}/bad/icon-url.json|!icons[0]: \"src\" is \"https://cdn.example/icon.png\", an address"
    "${manifests}/bad/icon-missing.json|!icons[0]: \"src\" is \"icons/none.png\", and there is no file"
    "${manifests}/bad/icon-not-image.json|!is neither a PNG nor an SVG"
    "${manifests}/bad/start-query.json|!\"start_url\" is \"/app/?source=pwa\": it holds a query"
    "${manifests}/bad/start-http.json|!\"start_url\" is \"http://plain.example/\""
    "${manifests}/bad/name-no-ascii.json|!holds no ASCII letter or digit"
    "${manifests}/bad/missing.json|!which is no file")
  string(FIND "${case}" "|" cut)
  string(SUBSTRING "${case}" 0 ${cut} file)
  math(EXPR cut "${cut} + 1")
  string(SUBSTRING "${case}" ${cut} -1 want)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DPROBE_MANIFEST=${file} -DPROBE_BASE=${base}
      -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \t\r\n]+" " " out "${out}")
  brindlemoor_expect_output("${file}" "${failed}" "${out}" "${want}" wrong)
endforeach()

# Whole configurations, with settings separated by commas: a refusal names the variable (or
# the manifest's field), the value and the rule, and no generated file is left behind.
set(configureCases
  "BRINDLEMOOR_NAME=CON|!BRINDLEMOOR_NAME is \"CON\", which is not 1 to 64 ASCII letters"
  "BRINDLEMOOR_DISPLAY_NAME=a/b|!BRINDLEMOOR_DISPLAY_NAME is \"a/b\", which is not 1 to 64 characters"
  "BRINDLEMOOR_PUBLISHER=.hidden|!BRINDLEMOOR_PUBLISHER is \".hidden\", which is not 1 to 64"
  "BRINDLEMOOR_VERSION=1.0.0|!BRINDLEMOOR_VERSION is \"1.0.0\", which is not four numbers"
  "BRINDLEMOOR_APP_URL=http://x.example/|!BRINDLEMOOR_APP_URL is \"http://x.example/\", which is not of the form"
  "BRINDLEMOOR_ICON=${fixtures}/brand|!BRINDLEMOOR_ICON: ${fixtures}/brand/icon-16.png is not a PNG file of 16 by 16"
  "BRINDLEMOOR_ICON=${fixtures}/brand/palette-64.png|!neither a folder"
  "BRINDLEMOOR_MANIFEST=${manifests}/bad/word-reserved.json|!\"short_name (or name)\" of ${manifests}/bad/word-reserved.json is \"Nul\""
  "BRINDLEMOOR_MANIFEST=${manifests}/bad/no-icons.json|!has no usable icon"
  "BRINDLEMOOR_MANIFEST=${manifests}/app.webmanifest|!\"start_url\" is \"../tides/\": it is relative, so BRINDLEMOOR_APP_URL must"
  "BRINDLEMOOR_MANIFEST=${manifests}/bad/no-icons.json,BRINDLEMOOR_ICON=${SOURCE_DIR}/resources|Brand: No Icons (NoIcons.exe) 1.0.0.0 by No Icons")
set(serial 0)
foreach(case IN LISTS configureCases)
  string(FIND "${case}" "|" cut)
  string(SUBSTRING "${case}" 0 ${cut} settings)
  math(EXPR cut "${cut} + 1")
  string(SUBSTRING "${case}" ${cut} -1 want)
  math(EXPR serial "${serial} + 1")
  set(folder ${WORK_DIR}/${serial})
  file(REMOVE_RECURSE ${folder})
  string(REPLACE "," ";" settings "${settings}")
  brindlemoor_setting_args("${settings}" args)
  brindlemoor_configure(${folder} failed out -DBUILD_TESTING=OFF ${args})
  brindlemoor_expect_output("configure with ${settings}" "${failed}" "${out}" "${want}" wrong)
  if(want MATCHES "^!" AND EXISTS ${folder}/generated)
    string(APPEND wrong "\n  configure with ${settings} was refused but left ${folder}/generated")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

if(wrong)
  message(FATAL_ERROR "wrong answers:${wrong}")
endif()
message(STATUS "every brand setting, manifest and configuration judged as expected")
