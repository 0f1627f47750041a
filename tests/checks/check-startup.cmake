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

# memset and memcpy are the only definitions there are: a body a compiler lowered into a
# call of memset or memcpy would call itself (or its twin) for ever. On x64 each is one string
# instruction, so its disassembly must hold no call or jump at all (a call to itself within
# its own section has no relocation to show it) and no relocation to either. On ARM64
# (ARCH arm64) each is a loop: no call (bl, blr, br), no branch to the start of either, and
# no relocation to either.
set(selfCalls "")
set(bodies 0)
foreach(object IN LISTS OBJECTS)
  if(NOT object MATCHES "\\.(obj|o)$")
    continue()
  endif()
  execute_process(COMMAND ${OBJDUMP} -dr ${object}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objdump could not disassemble ${object}")
  endif()
  # One item per function: a line "<address> <name>:" starts each.
  string(REGEX REPLACE "\n([0-9a-f]+ <)" "\n;\\1" functions "${listing}")
  foreach(function IN LISTS functions)
    if(function MATCHES "^[0-9a-f]+ <(memset|memcpy)>:")
      set(name ${CMAKE_MATCH_1})
      math(EXPR bodies "${bodies} + 1")
      if(function MATCHES "(R_X86_64|IMAGE_REL_AMD64|IMAGE_REL_ARM64)_[A-Z0-9_]+[ \t]+_?(memset|memcpy)")
        list(APPEND selfCalls "${name} refers to ${CMAKE_MATCH_2} in ${object}")
      elseif(ARCH STREQUAL "arm64")
        if(function MATCHES "[\t ](bl|blr|br)[ \t][^\n]*"
           OR function MATCHES "[\t ]b(\\.[a-z]+)?[ \t][^\n]*<(memset|memcpy)>")
          string(STRIP "${CMAKE_MATCH_0}" jump)
          list(APPEND selfCalls "${name} holds \"${jump}\" in ${object}")
        endif()
      elseif(function MATCHES "[\t ](call|jmp|j[a-z][a-z]?[a-z]?)[lq]?[ \t][^\n]*")
        string(STRIP "${CMAKE_MATCH_0}" jump)
        list(APPEND selfCalls "${name} holds \"${jump}\" in ${object}")
      endif()
    endif()
  endforeach()
endforeach()
if(selfCalls)
  message(FATAL_ERROR "a body that calls itself: ${selfCalls}")
endif()
if(NOT bodies EQUAL 2)
  message(FATAL_ERROR "found ${bodies} of the bodies of memset and memcpy in ${OBJECTS}, not 2")
endif()
message(STATUS "neither memset nor memcpy calls memset or memcpy")
