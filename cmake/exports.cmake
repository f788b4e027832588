# The library's exported names, read from doors/exports.txt, the one list of
# them, and the files the linkers take written from it. Included by the build
# and by the tests' scripts (cmake -P), which compare a built library with it.

# globewarp_read_exports(<list file> <all> <in memory> [WINDOWS]): sets <all>
# to every name, in the list's order, and <in memory> to those without
# "files"; with WINDOWS, the names marked "posix" (calls of POSIX systems
# alone, which take a descriptor) are left out. Stops the run on a line that
# is not a name, or on names out of order.
function(globewarp_read_exports list_file all_var memory_var)
  set(windows OFF)
  if(ARGC GREATER 3 AND ARGV3 STREQUAL "WINDOWS")
    set(windows ON)
  endif()
  file(STRINGS ${list_file} lines)
  set(all "")
  set(memory "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)([ \t]+files)?([ \t]+posix)?[ \t]*$")
      message(FATAL_ERROR "${list_file}: \"${line}\" is not a name, alone or followed by \"files\" (and \"posix\")")
    endif()
    if(windows AND CMAKE_MATCH_3)
      continue()
    endif()
    list(APPEND all ${CMAKE_MATCH_1})
    if(NOT CMAKE_MATCH_2)
      list(APPEND memory ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(sorted ${all})
  list(SORT sorted)
  list(REMOVE_DUPLICATES sorted)
  if(NOT sorted STREQUAL all)
    message(FATAL_ERROR "${list_file}: the names must be sorted, each once")
  endif()
  set(${all_var} ${all} PARENT_SCOPE)
  set(${memory_var} ${memory} PARENT_SCOPE)
endfunction()

# globewarp_write_export_files(<names> <version script> <def file>): the GNU
# linker's version script, which exports the names and hides every other
# symbol (its anonymous version node adds none), and the DLL's module
# definition, which exports them by their plain names. Each is rewritten
# only when its content changes, so that nothing relinks for nothing.
function(globewarp_write_export_files names version_script def_file)
  list(JOIN names ";\n    " global)
  file(CONFIGURE OUTPUT ${version_script} @ONLY CONTENT
       "/* Written by the build from doors/exports.txt. */\n{\n  global:\n    ${global};\n  local:\n    *;\n};\n")
  list(JOIN names "\n    " exports)
  file(CONFIGURE OUTPUT ${def_file} @ONLY CONTENT
       "; Written by the build from doors/exports.txt: the DLL's exports, by their plain names.\nLIBRARY globewarp\nEXPORTS\n    ${exports}\n")
endfunction()
