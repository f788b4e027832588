# Fails unless the tool is a consumer of the shared library like any other:
# it needs the library's file at run time and holds no code of the library's
# own (no symbol of the namespace globewarp; the tool's globewarp_cli is its
# own).
# Usage: cmake -DTOOL=... -DLIBRARY_NAME=... -DNM=... [-DREADELF=...] [-DOBJDUMP=...] -P check_tool_links.cmake
cmake_policy(SET CMP0057 NEW) # IN_LIST
if(READELF)
  execute_process(COMMAND ${READELF} -d ${TOOL} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  set(needed_pattern "\\(NEEDED\\)[^[]*\\[([^]\n]+)\\]")
else()
  execute_process(COMMAND ${OBJDUMP} -p ${TOOL} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  set(needed_pattern "DLL Name: ([^\n]+)")
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot read the dynamic section or imports of ${TOOL}")
endif()
string(REGEX MATCHALL "${needed_pattern}" entries "${listing}")
set(needed "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "${needed_pattern}" "\\1" name "${entry}")
  list(APPEND needed "${name}")
endforeach()
if(NOT LIBRARY_NAME IN_LIST needed)
  message(FATAL_ERROR "${TOOL} does not need ${LIBRARY_NAME}; it needs [${needed}]")
endif()

execute_process(COMMAND ${NM} -C --defined-only ${TOOL} OUTPUT_VARIABLE symbols ERROR_VARIABLE nm_error
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 AND NOT nm_error MATCHES "no symbols")
  message(FATAL_ERROR "nm failed on ${TOOL}: ${nm_error}")
endif()
# Brackets ([abi:cxx11]) would group list items in CMake: they go first.
string(REGEX REPLACE "[][]" " " symbols "${symbols}")
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(own 0)
foreach(line IN LISTS lines)
  if(line MATCHES "(^|[^A-Za-z0-9_])globewarp::")
    message(FATAL_ERROR "${TOOL} defines a symbol of the library: ${line}")
  endif()
  if(line MATCHES "globewarp_cli::")
    math(EXPR own "${own} + 1")
  endif()
endforeach()
# A tool without its symbol table (a stripped Windows release) says nothing
# here; an ELF tool keeps its table, and its own symbols show the check looked.
if(READELF AND own EQUAL 0)
  message(FATAL_ERROR "no symbol of globewarp_cli in ${TOOL}: is its symbol table there?")
endif()
message(STATUS "${TOOL} needs [${needed}] and defines ${own} symbols of its own, none of the library's")
