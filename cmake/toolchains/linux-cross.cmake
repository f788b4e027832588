# Shared by the Linux cross toolchains: Debian's cross compiler for
# GLOBEWARP_TRIPLE, its sysroot under /usr/<triple>, and qemu-user running the
# target's programs (tests included) with that sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${GLOBEWARP_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${GLOBEWARP_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${GLOBEWARP_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${GLOBEWARP_QEMU} -L /usr/${GLOBEWARP_TRIPLE})
