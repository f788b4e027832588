# Compiles the warp's sources with one compiler, the project's flags and then
# a flag that would change its arithmetic, for a processor with fused
# multiply-adds, and fails unless each such build is caught or harmless:
#   -ffp-contract=on    no fused instruction (the sources' pragmas hold);
#   -ffp-contract=fast  GCC: no fused instruction (its pragma holds); any
#                       other compiler: fused instructions only where the
#                       build's check of the objects refuses them;
#   -ffast-math         a compile error from effect/float_steps.h.
# And built for link-time optimisation (-flto; clang's -flto=thin) with
# -ffp-contract=fast at compile and link time, linked into a shared object:
# the objects' check leaves the IR to the check after the link, or fails
# naming LTO where none follows, and that check refuses the linked object
# exactly when it holds fused instructions (clang's link contracts; GCC's
# keeps the compile's -ffp-contract=off).
# Usage: cmake -DCOMPILER=... -DOBJDUMP=... -DSOURCE_DIR=... -DGENERATED_INCLUDE=...
#              "-DSOURCES=effect/a.cpp|..." -DWORK_DIR=... -P check_hostile_flags.cmake
string(REPLACE "|" ";" SOURCES "${SOURCES}")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${COMPILER} --version OUTPUT_VARIABLE version)
if(version MATCHES "clang")
  set(gnu FALSE)
else()
  set(gnu TRUE)
endif()

# The project's release flags, every kernel's instruction set, FMA included.
set(flags -std=c++20 -O3 -DNDEBUG -march=skylake-avx512 -w -I${SOURCE_DIR} -I${SOURCE_DIR}/include
          -I${GENERATED_INCLUDE} -DGLOBEWARP_BUILDING_LIBRARY -DGLOBEWARP_HAVE_AVX2_KERNEL
          -ffp-contract=off -fno-fast-math)

function(compile source hostile object_var result_var errors_var)
  string(MAKE_C_IDENTIFIER "${source}${hostile}" name)
  set(object ${WORK_DIR}/${name}.o)
  execute_process(COMMAND ${COMPILER} ${flags} ${hostile} -c ${SOURCE_DIR}/${source} -o ${object}
                  RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
  set(${object_var} ${object} PARENT_SCOPE)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${errors_var} "${errors}" PARENT_SCOPE)
endfunction()

function(count_fused object count_var)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${object} OUTPUT_VARIABLE listing)
  string(REGEX MATCHALL ": *\tvfn?m(add|sub)" fused "${listing}")
  list(LENGTH fused count)
  set(${count_var} ${count} PARENT_SCOPE)
endfunction()

set(failures "")
set(fast_fused 0)
foreach(source IN LISTS SOURCES)
  foreach(hostile -ffp-contract=on -ffp-contract=fast)
    compile(${source} ${hostile} object result errors)
    get_filename_component(name ${object} NAME)
    if(NOT result EQUAL 0)
      list(APPEND failures "${source} ${hostile}: does not compile: ${errors}")
      continue()
    endif()
    count_fused(${object} count)
    execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DOBJECTS=${object}
                            -P ${SOURCE_DIR}/cmake/check_unfused.cmake
                    RESULT_VARIABLE refused OUTPUT_QUIET ERROR_VARIABLE refusal)
    if(hostile STREQUAL "-ffp-contract=on" OR gnu)
      if(NOT count EQUAL 0)
        list(APPEND failures "${source} ${hostile}: ${count} fused instructions despite the pragma")
      endif()
    else()
      math(EXPR fast_fused "${fast_fused} + ${count}")
    endif()
    if(count EQUAL 0 AND refused)
      list(APPEND failures "${source} ${hostile}: the objects' check refuses an object with no fused instruction")
    elseif(count GREATER 0 AND NOT refusal MATCHES "${name}[^:]*: ${count} \\(")
      list(APPEND failures "${source} ${hostile}: the objects' check misses some of ${count} fused instructions: ${refusal}")
    endif()
  endforeach()

  compile(${source} -ffast-math object result errors)
  if(result EQUAL 0 OR NOT errors MATCHES "float_steps.h.*the warp needs IEEE arithmetic")
    list(APPEND failures "${source} -ffast-math: compiles, or fails for another reason: ${errors}")
  endif()
endforeach()

# Link-time optimisation. The link is given the compiler's own contracting
# option (GCC), or the LTO code generator's (clang: through the linker
# plugin, which -ffp-contract at compile time does not reach).
if(gnu)
  set(lto -flto)
  set(lto_link -ffp-contract=fast)
else()
  set(lto -flto=thin)
  set(lto_link -Wl,-plugin-opt=-fp-contract=fast)
endif()
set(lto_objects "")
set(lto_summary "")
foreach(source IN LISTS SOURCES)
  compile(${source} "-fPIC;${lto};-ffp-contract=fast" object result errors)
  if(NOT result EQUAL 0)
    list(APPEND failures "${source} ${lto} -ffp-contract=fast: does not compile: ${errors}")
  endif()
  list(APPEND lto_objects ${object})
endforeach()
set(lto_library ${WORK_DIR}/liblto-warp.so)
execute_process(COMMAND ${COMPILER} ${flags} -fPIC ${lto} -ffp-contract=fast ${lto_link} -shared ${lto_objects}
                        -o ${lto_library}
                RESULT_VARIABLE linked ERROR_VARIABLE link_errors OUTPUT_QUIET)
if(NOT linked EQUAL 0)
  # No LTO linker plugin here: said, not failed.
  set(lto_summary "; with ${lto} not linked here (${link_errors})")
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} "-DOBJECTS=${lto_objects}" -DLINKED_CHECK=ON
                          -P ${SOURCE_DIR}/cmake/check_unfused.cmake
                  RESULT_VARIABLE refused OUTPUT_VARIABLE said ERROR_VARIABLE refusal)
  if(refused OR NOT "${said}${refusal}" MATCHES "hold [^\n]* for link-time optimisation \\(LTO\\)")
    list(APPEND failures "${lto}: the objects' check does not leave their IR to the linked object's: ${said}${refusal}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} "-DOBJECTS=${lto_objects}"
                          -P ${SOURCE_DIR}/cmake/check_unfused.cmake
                  RESULT_VARIABLE refused ERROR_VARIABLE refusal)
  if(NOT refused OR NOT refusal MATCHES "LTO")
    list(APPEND failures "${lto}: with no check after the link, the objects' check does not fail naming LTO: ${refusal}")
  endif()
  count_fused(${lto_library} lto_fused)
  execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} "-DOBJECTS=${lto_objects}" -DLIBRARY=${lto_library}
                          -P ${SOURCE_DIR}/cmake/check_unfused.cmake
                  RESULT_VARIABLE refused ERROR_VARIABLE refusal OUTPUT_QUIET)
  if(gnu AND NOT lto_fused EQUAL 0)
    list(APPEND failures "${lto}: ${lto_fused} fused instructions in the linked object despite the pragma")
  endif()
  if(lto_fused EQUAL 0 AND refused)
    list(APPEND failures "${lto}: the linked object's check refuses one with no fused instruction: ${refusal}")
  elseif(lto_fused GREATER 0 AND NOT refusal MATCHES "liblto-warp.so: ${lto_fused} \\(")
    list(APPEND failures "${lto}: the linked object's check misses some of ${lto_fused} fused instructions: ${refusal}")
  elseif(lto_fused GREATER 0 AND EXISTS ${lto_library})
    list(APPEND failures "${lto}: the linked object's check refuses it but leaves it in place")
  endif()
  if(lto_fused GREATER 0)
    set(lto_summary "; with ${lto} and a contracting link ${lto_fused} fused instructions, which the check after the link refuses")
  else()
    set(lto_summary "; with ${lto} and a contracting link no fused instruction")
  endif()
endif()

if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${COMPILER}:\n${failures}")
endif()
if(fast_fused GREATER 0)
  set(fast "${fast_fused} fused instructions, which the build's check refuses")
else()
  set(fast "no fused instruction")
endif()
message(STATUS "${COMPILER}: -ffp-contract=on no fused instruction; -ffp-contract=fast ${fast}; -ffast-math a compile error${lto_summary}")
