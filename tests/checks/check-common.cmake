# What the checks that configure builds of their own share. They are run with cmake -P and
# get SOURCE_DIR, GENERATOR and, where there is one, TOOLCHAIN and BUILD_TYPE.

# The -D arguments for a list of brand settings, each NAME=VALUE.
function(brindlemoor_setting_args settings result)
  set(args "")
  foreach(setting IN LISTS settings)
    list(APPEND args "-D${setting}")
  endforeach()
  set(${result} "${args}" PARENT_SCOPE)
endfunction()

# Configures SOURCE_DIR in `folder` with the extra arguments given after the output
# variable. `failed` is the result, `output` what configuration printed, with every run of
# white space made one blank so that a message wrapped over lines can be searched.
function(brindlemoor_configure folder failed output)
  set(args "")
  if(TOOLCHAIN)
    list(APPEND args "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
  endif()
  if(BUILD_TYPE)
    list(APPEND args "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${folder} -G ${GENERATOR} ${args} ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \t\r\n]+" " " out "${out}")
  set(${failed} ${result} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

# Builds TARGETS in `folder`, with ENV (NAME=VALUE items) set for the build; a failed build
# ends the check with what the build printed.
function(brindlemoor_build folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "TARGETS;ENV")
  set(config "")
  if(BUILD_TYPE)
    set(config --config ${BUILD_TYPE})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${arg_ENV} ${CMAKE_COMMAND} --build ${folder} ${config}
      --target ${arg_TARGETS}
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    message(FATAL_ERROR "building ${arg_TARGETS} in ${folder} failed: ${out}")
  endif()
endfunction()

# A file of this machine as a program under Wine reaches it: through the drive that maps
# the Linux root. On Windows the path stays as it is.
function(brindlemoor_wine_path path result)
  if(CMAKE_HOST_UNIX)
    string(REPLACE "/" "\\" path "Z:${path}")
  endif()
  set(${result} "${path}" PARENT_SCOPE)
endfunction()

# Appends to the variable `faults` names unless `output` (of a run that `failed` or not) is
# what `want` says: text it must hold, or, after a leading "!", a refusal holding that text.
# (The parameter has a name of its own so that it never hides the caller's variable.)
function(brindlemoor_expect_output label failed output want faults)
  set(found "${${faults}}")
  if(want MATCHES "^!")
    string(SUBSTRING "${want}" 1 -1 want)
    string(FIND "${output}" "${want}" at)
    if(NOT failed OR at LESS 0)
      string(APPEND found "\n  ${label}: wanted a refusal with '${want}', got: ${output}")
    endif()
  else()
    string(FIND "${output}" "${want}" at)
    if(failed OR at LESS 0)
      string(APPEND found "\n  ${label}: wanted '${want}', got: ${output}")
    endif()
  endif()
  set(${faults} "${found}" PARENT_SCOPE)
endfunction()

# What of the real home a Wine prefix could write to: its desktop, shortcuts in it, and the
# menus and icons Wine mirrors shortcuts into. The tests must leave all of it as it was.
function(brindlemoor_home_snapshot result)
  set(home "$ENV{HOME}")
  file(GLOB_RECURSE found LIST_DIRECTORIES true
    "${home}/Desktop/*" "${home}/.local/share/applications/wine/*"
    "${home}/.config/menus/applications-merged/wine-*"
    "${home}/.local/share/desktop-directories/wine-*" "${home}/.local/share/icons/hicolor/*")
  file(GLOB links "${home}/*.lnk" "${home}/*.desktop")
  list(APPEND found ${links})
  list(SORT found)
  set(${result} "${found}" PARENT_SCOPE)
endfunction()

function(brindlemoor_expect_home_untouched before)
  brindlemoor_home_snapshot(after)
  if(NOT after STREQUAL before)
    message(FATAL_ERROR "the tests wrote to the real home: before ${before}, after ${after}")
  endif()
endfunction()

# Removes a Wine prefix, its server first. Wine finds a prefix's server by the device and
# inode of the prefix's folder; a server that outlives its folder by its few seconds of
# persistence would be found by the next prefix made in that inode, which then gets an
# unfinished profile (seen: a users folder with AppData alone, and no program starting).
function(brindlemoor_remove_prefix prefix)
  find_program(wineserver NAMES wineserver PATHS /usr/lib/wine NO_CACHE)
  if(wineserver AND EXISTS "${prefix}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${prefix} ${wineserver} -k
      OUTPUT_QUIET ERROR_QUIET)
  endif()
  file(REMOVE_RECURSE ${prefix} ${prefix}.lock)
endfunction()

# The names an executable imports from KERNEL32, sorted, from `headers` (what objdump -p, GNU's
# or LLVM's, printed of it): GNU's rows give an address, a hint and the name, LLVM's a hint
# and the name.
function(brindlemoor_kernel32_imports headers result)
  string(REGEX MATCH
    "DLL Name: KERNEL32.dll\n[^\n]*\n(([ \t]+([0-9a-f]+[ \t]+)?[0-9]+[ \t]+[A-Za-z0-9_]+\n)+)"
    table "${headers}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]+\n" names "${CMAKE_MATCH_1}")
  list(TRANSFORM names STRIP)
  list(SORT names)
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

# The names a .def file exports, sorted.
function(brindlemoor_def_names def result)
  file(STRINGS ${def} names REGEX "^  [A-Za-z_]")
  list(TRANSFORM names STRIP)
  list(SORT names)
  set(${result} "${names}" PARENT_SCOPE)
endfunction()
