# Fails if the shared library carries the output route's test hooks, which
# only the tests' own build of the route has. The library's full symbol table
# is read; one of its internal functions must show there, so that a stripped
# library does not pass unread.
# Usage: cmake -DNM=... -DLIBRARY=... -P check_no_test_hooks.cmake
execute_process(COMMAND ${NM} ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
if(NOT listing MATCHES "PrepareOutput")
  message(FATAL_ERROR "no internal symbols in ${LIBRARY}: cannot tell what it carries")
endif()
string(REGEX MATCHALL "[^\n]*(NewOutputFileHook|RouteDecidedHook)[^\n]*" hooks "${listing}")
if(hooks)
  message(FATAL_ERROR "the library carries test hooks: ${hooks}")
endif()
