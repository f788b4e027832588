# Fails unless the shared library's defined dynamic symbols are exactly the
# names doors/exports.txt lists.
# Usage: cmake -DNM=... -DLIBRARY=... -DEXPORTS_LIST=doors/exports.txt -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/exports.cmake)
globewarp_read_exports(${EXPORTS_LIST} expected memory_calls)
list(SORT names)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported symbols are [${names}], expected [${expected}]")
endif()
message(STATUS "exports: ${names}")
