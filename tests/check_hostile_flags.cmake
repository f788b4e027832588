# Compiles the warp's sources with one compiler, the project's flags and then
# a flag that would change its arithmetic, for a processor with fused
# multiply-adds, and fails unless each such build is caught or harmless:
#   -ffp-contract=on    no fused instruction (the sources' pragmas hold);
#   -ffp-contract=fast  GCC: no fused instruction (its pragma holds); any
#                       other compiler: fused instructions only where the
#                       build's check of the objects refuses them;
#   -ffast-math         a compile error from effect/float_steps.h.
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

if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${COMPILER}:\n${failures}")
endif()
if(fast_fused GREATER 0)
  set(fast "${fast_fused} fused instructions, which the build's check refuses")
else()
  set(fast "no fused instruction")
endif()
message(STATUS "${COMPILER}: -ffp-contract=on no fused instruction; -ffp-contract=fast ${fast}; -ffast-math a compile error")
