# launcher/kernel32.def lists what the launcher imports, and builds without an import
# library of their own (ARM64) link against one made from it: it must name exactly what this
# build's executable imports from KERNEL32, so that neither can drift from the code.
# Gets OBJDUMP, EXE and DEF.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check-common.cmake)
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump could not read ${EXE}")
endif()
brindlemoor_kernel32_imports("${headers}" imported)
brindlemoor_def_names(${DEF} lines)
if(NOT imported STREQUAL lines)
  message(FATAL_ERROR "${DEF} lists ${lines}, but ${EXE} imports ${imported} from KERNEL32")
endif()
list(LENGTH imported count)
message(STATUS "${DEF} names the ${count} functions the launcher imports")
