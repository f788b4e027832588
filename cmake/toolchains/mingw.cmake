# Shared by the Windows toolchains: Debian's mingw-w64 compiler for
# GLOBEWARP_TRIPLE (its default win32 thread model), windres for resources, and
# Wine running the target's programs (tests included).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${GLOBEWARP_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${GLOBEWARP_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${GLOBEWARP_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${GLOBEWARP_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(GLOBEWARP_WINE NAMES wine wine-stable)
if(GLOBEWARP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${GLOBEWARP_WINE})
endif()
