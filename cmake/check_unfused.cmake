# Fails, naming them, when objects hold a fused multiply-add instruction. The
# warp's results depend on every product being rounded before it is added;
# its sources turn contraction off themselves (effect/float_steps.h), but
# clang's -ffp-contract=fast fuses a whole file whatever its pragmas say.
# The mnemonics are those of x86 (FMA3, FMA4), ARM (VFPv4, NEON), 64-bit ARM,
# RISC-V (scalar, vector), IBM Z (scalar, vector) and POWER.
# Usage: cmake -DOBJDUMP=... "-DOBJECTS=a.o;b.o" [-DSTAMP=file] -P check_unfused.cmake
# STAMP is touched when every object passes, for the build's dependency.
set(fused_mnemonics
  "vfn?m(add|sub)[0-9a-z]*"              # x86
  "fn?m(add|sub)(s|\\.[hsdq])?"          # 64-bit ARM, POWER, RISC-V
  "fml[as]l?2?"                          # 64-bit ARM vectors
  "vfn?m[as]\\.f[0-9]+"                  # ARM
  "vfw?n?m(acc|add|sac|sub)\\.v[vf]"     # RISC-V vectors
  "m[as][ed]br?" "[vw]fn?m[as]([sdx]b)?" # IBM Z
  "x[sv]n?m(add|sub)[am][sdq]p")         # POWER vectors
list(JOIN fused_mnemonics "|" alternatives)

set(found "")
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${object}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${object}: ${errors}")
  endif()
  # An instruction line is "<address>:<tab><mnemonic> <operands>" (GNU) or
  # "<address>: <spaces><tab><mnemonic><tab><operands>" (LLVM). A listing
  # with none is one this check cannot read, not one without fused ones.
  if(NOT listing MATCHES "\n *[0-9a-f]+: *\t[a-z]")
    message(FATAL_ERROR "no instructions found in ${OBJDUMP}'s listing of ${object}")
  endif()
  string(REGEX MATCHALL ": *\t(${alternatives})[ \t\n]" instructions "${listing}")
  list(LENGTH instructions count)
  if(count GREATER 0)
    list(TRANSFORM instructions REPLACE "^: *\t([^ \t\n]+).*" "\\1")
    list(REMOVE_DUPLICATES instructions)
    list(JOIN instructions ", " instructions)
    list(APPEND found "${object}: ${count} (${instructions})")
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " found)
  message(FATAL_ERROR "fused multiply-adds, which change the warp's results, in\n  ${found}\n"
                      "Something in this build contracts multiplies and adds (clang's -ffp-contract=fast or "
                      "-ffast-math, after the project's -ffp-contract=off): build without it.")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
