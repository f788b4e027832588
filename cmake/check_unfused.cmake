# Fails, naming them, when the library's code holds a fused multiply-add
# instruction. The warp's results depend on every product being rounded
# before it is added; its sources turn contraction off themselves
# (effect/float_steps.h), but clang's -ffp-contract=fast fuses a whole file
# whatever its pragmas say.
# The mnemonics are those of x86 (FMA3, FMA4), ARM (VFPv4, NEON), 64-bit ARM,
# RISC-V (scalar, vector), IBM Z (scalar, vector) and POWER.
#
# Usage, before the link:
#   cmake -DOBJDUMP=... "-DOBJECTS=a.o;b.o" [-DSTAMP=file] [-DLINKED_CHECK=ON] -P check_unfused.cmake
# disassembles the objects. STAMP is touched when every object passes, for the
# build's dependency. Objects built for link-time optimisation (LTO: -flto,
# CMAKE_INTERPROCEDURAL_OPTIMIZATION) hold the compiler's IR (GCC's
# .gnu.lto_ sections, LLVM bitcode), not the machine code, which only the
# link makes: with LINKED_CHECK (the call after the link follows) they are
# left to it; without, the check cannot run, and fails saying so.
#
# After the link:
#   cmake -DOBJDUMP=... "-DOBJECTS=a.o;b.o" -DLIBRARY=libx.so [-DLIBRARY_ROLE=text] -P check_unfused.cmake
# disassembles the linked file (a shared object, a DLL) when any of the
# objects held IR, and removes it when it holds a fused instruction, so that
# nothing takes it; otherwise the objects were checked already. LIBRARY_ROLE
# names it in the messages ("the linked library" unless given).
set(fused_mnemonics
  "vfn?m(add|sub)[0-9a-z]*"              # x86
  "fn?m(add|sub)(s|\\.[hsdq])?"          # 64-bit ARM, POWER, RISC-V
  "fml[as]l?2?"                          # 64-bit ARM vectors
  "vfn?m[as]\\.f[0-9]+"                  # ARM
  "vfw?n?m(acc|add|sac|sub)\\.v[vf]"     # RISC-V vectors
  "m[as][ed]br?" "[vw]fn?m[as]([sdx]b)?" # IBM Z
  "x[sv]n?m(add|sub)[am][sdq]p")         # POWER vectors
list(JOIN fused_mnemonics "|" alternatives)
set(lto_flags "-flto, CMAKE_INTERPROCEDURAL_OPTIMIZATION")

# Sets ${lto_var} to a description of the IR that FILE holds for link-time
# optimisation, empty if none; and ${code_var} to NONE (LLVM bitcode, nothing
# to disassemble), MAYBE (GCC's LTO objects: slim ones hold no machine code,
# fat ones some, though not what the link makes) or ALL (machine code alone).
function(lto_contents file lto_var code_var)
  file(READ ${file} magic LIMIT 4 HEX)
  if(magic STREQUAL "4243c0de" OR magic STREQUAL "dec0170b") # raw and wrapped
    set(${lto_var} "LLVM bitcode" PARENT_SCOPE)
    set(${code_var} NONE PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${OBJDUMP} -h ${file} OUTPUT_VARIABLE sections RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${file}: ${errors}")
  endif()
  if(sections MATCHES "[ \t]\\.gnu\\.lto_")
    set(${lto_var} "GCC's LTO IR (.gnu.lto_ sections)" PARENT_SCOPE)
    set(${code_var} MAYBE PARENT_SCOPE)
  else()
    set(${lto_var} "" PARENT_SCOPE)
    set(${code_var} ALL PARENT_SCOPE)
  endif()
endfunction()

# Disassembles FILE and sets ${found_var} to "FILE: COUNT (MNEMONICS)", with
# the functions that hold them when NAME_FUNCTIONS is set, or to nothing.
# REQUIRE_CODE: a listing with no instruction is an error (one this check
# cannot read), not a pass.
function(fused_in file require_code name_functions found_var)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${file}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${file}: ${errors}")
  endif()
  # An instruction line is "<address>:<tab><mnemonic> <operands>" (GNU) or
  # "<address>: <spaces><tab><mnemonic><tab><operands>" (LLVM). A listing
  # with none is one this check cannot read, not one without fused ones.
  if(require_code AND NOT listing MATCHES "\n *[0-9a-f]+: *\t[a-z]")
    message(FATAL_ERROR "no instructions found in ${OBJDUMP}'s listing of ${file}: it holds neither machine code "
                        "this objdump reads nor LTO IR")
  endif()
  # The functions' headings ("<address> <name>:") and the fused instructions,
  # in the listing's order.
  string(REGEX MATCHALL "\n[0-9a-f]+ <[^>\n]+>:\n|: *\t(${alternatives})[ \t\n]" tokens "${listing}")
  set(count 0)
  set(instructions "")
  set(functions "")
  set(function "")
  foreach(token IN LISTS tokens)
    if(token MATCHES "^\n[0-9a-f]+ <([^>\n]+)>:\n$")
      set(function "${CMAKE_MATCH_1}")
    else()
      math(EXPR count "${count} + 1")
      string(REGEX REPLACE "^: *\t([^ \t\n]+).*" "\\1" instruction "${token}")
      list(APPEND instructions ${instruction})
      list(APPEND functions "${function}")
    endif()
  endforeach()
  if(count EQUAL 0)
    set(${found_var} "" PARENT_SCOPE)
    return()
  endif()
  list(REMOVE_DUPLICATES instructions)
  list(JOIN instructions ", " instructions)
  set(found "${file}: ${count} (${instructions})")
  if(name_functions)
    list(REMOVE_DUPLICATES functions)
    list(LENGTH functions function_count)
    if(function_count GREATER 8)
      list(SUBLIST functions 0 8 functions)
      list(APPEND functions "...")
    endif()
    list(JOIN functions ", " functions)
    string(APPEND found " in ${function_count} functions: ${functions}")
  endif()
  set(${found_var} "${found}" PARENT_SCOPE)
endfunction()

set(advice "Something in this build contracts multiplies and adds (clang's -ffp-contract=fast or -ffast-math, "
           "after the project's -ffp-contract=off): build without it.")
list(JOIN advice "" advice)

# The objects: their machine code, and which hold IR instead.
set(found "")
set(lto_objects "")
set(lto_kinds "")
foreach(object IN LISTS OBJECTS)
  lto_contents(${object} lto code)
  if(lto)
    list(APPEND lto_objects ${object})
    list(APPEND lto_kinds "${lto}")
  endif()
  # After the link the objects are only looked at, not checked again.
  if(NOT code STREQUAL "NONE" AND NOT LIBRARY)
    if(code STREQUAL "ALL")
      set(require_code TRUE)
    else()
      set(require_code FALSE)
    endif()
    fused_in(${object} ${require_code} FALSE object_found)
    if(object_found)
      list(APPEND found "${object_found}")
    endif()
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " found)
  message(FATAL_ERROR "fused multiply-adds, which change the warp's results, in\n  ${found}\n${advice}")
endif()
list(LENGTH lto_objects lto_count)
list(REMOVE_DUPLICATES lto_kinds)
list(JOIN lto_kinds " and " lto_kinds)

if(LIBRARY)
  if(lto_count EQUAL 0)
    return() # checked before the link
  endif()
  if(NOT LIBRARY_ROLE)
    set(LIBRARY_ROLE "the linked library")
  endif()
  fused_in(${LIBRARY} TRUE TRUE library_found)
  if(library_found)
    file(REMOVE ${LIBRARY})
    message(FATAL_ERROR "fused multiply-adds, which change the warp's results, in ${LIBRARY_ROLE} (built with "
                        "link-time optimisation, LTO: its objects hold ${lto_kinds}, whose machine code the link "
                        "made; it is removed):\n  ${library_found}\n${advice} With LTO an option given to clang's link "
                        "contracts too (-Wl,-plugin-opt=-fp-contract=fast, -Wl,-mllvm,-fp-contract=fast), "
                        "whatever the sources' pragmas say.")
  endif()
  message(STATUS "No fused multiply-add in ${LIBRARY_ROLE}, ${LIBRARY} (LTO: checked after the link)")
  return()
endif()

if(lto_count GREATER 0)
  list(GET lto_objects 0 first)
  if(NOT LINKED_CHECK)
    message(FATAL_ERROR "${lto_count} of the library's objects (${first} the first) hold ${lto_kinds} for link-time "
                        "optimisation (LTO: ${lto_flags}), not machine code, which only a link makes, and no "
                        "linked code is checked after this: nothing can be checked for fused multiply-adds, which "
                        "change the warp's results. Build without LTO.")
  endif()
  message(STATUS "${lto_count} of the library's objects hold ${lto_kinds} for link-time optimisation (LTO), not "
                 "machine code: they are checked once linked")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
