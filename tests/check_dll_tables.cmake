# Fails unless the DLL exports exactly GlobeWarp and imports only system DLLs,
# so that it loads, by its path, from a directory that holds nothing else.
# Usage: cmake -DOBJDUMP=... -DLIBRARY=... -P check_dll_tables.cmake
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
string(REGEX MATCHALL "\\] [^\n]+" names "${CMAKE_MATCH_1}")
list(TRANSFORM names REPLACE "^\\] " "")
if(NOT names STREQUAL "GlobeWarp")
  message(FATAL_ERROR "exported names are [${names}], expected only GlobeWarp")
endif()
message(STATUS "exports: ${names}; imports: ${imports}")
