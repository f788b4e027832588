# Fails unless the DLL exports exactly the names doors/exports.txt lists and
# imports only system DLLs, so that it loads, by its path, from a directory
# that holds nothing else.
# Usage: cmake -DOBJDUMP=... -DLIBRARY=... -DEXPORTS_LIST=doors/exports.txt -P check_dll_tables.cmake
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${listing}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
list(TRANSFORM imports TOLOWER)
foreach(dll IN LISTS imports)
  if(NOT dll MATCHES "^(kernel32|msvcrt)\\.dll$")
    message(FATAL_ERROR "imports ${dll}: only kernel32.dll and msvcrt.dll may be needed")
  endif()
endforeach()

# The names follow the "[Ordinal/Name Pointer] Table" line, one "[ n] Name" each.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[ *[0-9]+\\] [^\n]+\n)*)" table "${listing}")
# Brackets would group list items in CMake: the numbers lose theirs first.
string(REGEX REPLACE "[][]" " " table "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "[0-9]+ +[^ \t\n]+" entries "${table}")
set(names "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^[0-9]+ +" "" name "${entry}")
  list(APPEND names "${name}")
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/exports.cmake)
globewarp_read_exports(${EXPORTS_LIST} expected memory_calls WINDOWS)
list(SORT names)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported names are [${names}], expected [${expected}]")
endif()
message(STATUS "exports: ${names}; imports: ${imports}")
