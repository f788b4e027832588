# ARM, hard-float (VFPv3-D16): Debian's arm-linux-gnueabihf cross compiler, tests under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(GLOBEWARP_TRIPLE arm-linux-gnueabihf)
set(GLOBEWARP_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
