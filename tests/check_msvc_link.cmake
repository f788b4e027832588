# Fails unless a program compiled for the MSVC target and linked by lld-link
# against globewarp.lib alone (with /SAFESEH on 32-bit x86) links, and runs
# with globewarp.dll beside it.
# Usage: cmake -DCLANG=... -DLLD_LINK=... -DTRIPLE=... -DSAFESEH=ON|OFF -DINCLUDE=... -DSYSTEM_INCLUDE=...
#              -DSOURCE=...
#              -DIMPORT_LIBRARY=... -DDLL=... -DWORK_DIR=... -DEMULATOR=... -P check_msvc_link.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
# The C headers the library's header includes are taken from mingw-w64's.
set(compile ${CLANG} --target=${TRIPLE} -c ${SOURCE} -I${INCLUDE} -isystem ${SYSTEM_INCLUDE} -Wall -Werror
    -o ${WORK_DIR}/program.obj)
set(link ${LLD_LINK} /nologo /nodefaultlib /subsystem:console /out:${WORK_DIR}/program.exe
    ${WORK_DIR}/program.obj ${IMPORT_LIBRARY})
if(SAFESEH)
  list(APPEND compile -mrtd) # stdcall by default, as with cl /Gz: the header must say __cdecl
  list(APPEND link /safeseh /entry:ProgramEntry@0)
else()
  list(APPEND link /entry:ProgramEntry)
endif()
foreach(step compile link)
  execute_process(COMMAND ${${step}} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${step} failed: ${output}")
  endif()
endforeach()
file(COPY ${DLL} DESTINATION ${WORK_DIR})
execute_process(COMMAND ${EMULATOR} ${WORK_DIR}/program.exe RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the program linked against ${IMPORT_LIBRARY} gave ${result}")
endif()
message(STATUS "linked by lld-link against ${IMPORT_LIBRARY} and ran")
