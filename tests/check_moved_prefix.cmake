# Fails unless the installed tool runs, finding the installed library, from
# a prefix it was installed to and from one that was moved after the install,
# with no library path in the environment.
# Usage: cmake -DBUILD_DIR=... -DWORK_DIR=... -DVERSION=... [-DEMULATOR=a|b] -P check_moved_prefix.cmake
file(REMOVE_RECURSE ${WORK_DIR})
foreach(prefix installed to-move)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/${prefix}
                  OUTPUT_QUIET RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install --prefix ${WORK_DIR}/${prefix} failed")
  endif()
endforeach()
file(RENAME ${WORK_DIR}/to-move ${WORK_DIR}/moved)
string(REPLACE "|" ";" emulator "${EMULATOR}")
foreach(prefix installed moved)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
                          ${emulator} ${WORK_DIR}/${prefix}/bin/globewarp --version
                  OUTPUT_VARIABLE output ERROR_VARIABLE error RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT output MATCHES "${VERSION}")
    message(FATAL_ERROR "${prefix}/bin/globewarp --version gave ${result}: ${output}${error}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "runs from an installed and a moved prefix: ${output}")
