# Shared by the Linux cross toolchains: Debian's cross compiler for
# GLOBEWARP_TRIPLE, its sysroot under /usr/<triple>, and qemu-user running the
# target's programs (tests included) with that sysroot, unless the toolchain
# names another GLOBEWARP_RUNNER.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${GLOBEWARP_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${GLOBEWARP_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${GLOBEWARP_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(DEFINED GLOBEWARP_RUNNER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${GLOBEWARP_RUNNER})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${GLOBEWARP_QEMU} -L /usr/${GLOBEWARP_TRIPLE})
  # The tests' longest sweeps take a smaller range under software emulation.
  set(GLOBEWARP_TESTS_EMULATED ON)
endif()
