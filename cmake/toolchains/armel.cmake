# ARM, soft-float (EABI, no FPU): Debian's arm-linux-gnueabi cross compiler, tests under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(GLOBEWARP_TRIPLE arm-linux-gnueabi)
set(GLOBEWARP_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
