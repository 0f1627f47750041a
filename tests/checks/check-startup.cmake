# Nothing of the launcher's may need to run before its entry point: with no C runtime, nothing
# would call a static constructor, an atexit handler or a TLS callback, and such code would
# silently never run. So the launcher's objects must hold no section that lists one.
cmake_minimum_required(VERSION 3.25)
set(forbidden "")
foreach(object IN LISTS OBJECTS)
  if(NOT object MATCHES "\\.(obj|o)$")
    continue()  # the compiled resource script
  endif()
  execute_process(COMMAND ${OBJDUMP} -h ${object}
                  OUTPUT_VARIABLE sections RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objdump could not read ${object}")
  endif()
  string(REGEX MATCHALL "[ \t](\\.ctors|\\.dtors|\\.init_array|\\.fini_array|\\.tls|\\.CRT\\$X)[^ \t\n]*"
         found "${sections}")
  foreach(section IN LISTS found)
    string(STRIP "${section}" section)
    list(APPEND forbidden "${section} in ${object}")
  endforeach()
endforeach()
if(forbidden)
  message(FATAL_ERROR "code that would have to run before the entry point: ${forbidden}")
endif()
message(STATUS "no constructor, destructor or TLS section in ${OBJECTS}")
