# Mounts (ACTION=mount) or unmounts (ACTION=unmount) a small tmpfs at DIR,
# the volume the full-disk tests fill under Wine. Mounting needs root; where
# it is refused the directory stays an ordinary one and those tests skip,
# saying why. Neither action fails the run.
if(ACTION STREQUAL "mount")
  file(MAKE_DIRECTORY ${DIR})
  execute_process(COMMAND mountpoint -q ${DIR} RESULT_VARIABLE mounted)
  if(mounted EQUAL 0) # left by a run that stopped early
    execute_process(COMMAND umount ${DIR})
  endif()
  execute_process(COMMAND mount -t tmpfs -o size=1m,mode=0755 globewarp-small-volume ${DIR}
                  RESULT_VARIABLE result ERROR_VARIABLE error)
  if(result EQUAL 0)
    message(STATUS "a 1 MiB tmpfs is mounted at ${DIR}")
  else()
    message(STATUS "no small volume could be mounted at ${DIR}: ${error}")
  endif()
elseif(ACTION STREQUAL "unmount")
  execute_process(COMMAND mountpoint -q ${DIR} RESULT_VARIABLE mounted)
  if(mounted EQUAL 0)
    execute_process(COMMAND umount ${DIR})
  endif()
else()
  message(FATAL_ERROR "ACTION must be mount or unmount")
endif()
