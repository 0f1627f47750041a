# launcher/kernel32.def lists what the launcher imports, and builds without an import
# library of their own (ARM64) link against one made from it: it must name exactly what this
# build's executable imports from KERNEL32, so that neither can drift from the code.
# Gets OBJDUMP, EXE and DEF.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump could not read ${EXE}")
endif()
string(REGEX MATCH "DLL Name: KERNEL32.dll\n[^\n]*\n(([ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+[A-Za-z0-9_]+\n)+)"
       table "${headers}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]+\n" imported "${CMAKE_MATCH_1}")
list(TRANSFORM imported STRIP)
list(SORT imported)
file(STRINGS ${DEF} lines REGEX "^  [A-Za-z_]")
list(TRANSFORM lines STRIP)
list(SORT lines)
if(NOT imported STREQUAL lines)
  message(FATAL_ERROR "${DEF} lists ${lines}, but ${EXE} imports ${imported} from KERNEL32")
endif()
list(LENGTH imported count)
message(STATUS "${DEF} names the ${count} functions the launcher imports")
