# IBM Z, 64-bit big-endian: Debian's s390x-linux-gnu cross compiler, tests under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(GLOBEWARP_TRIPLE s390x-linux-gnu)
set(GLOBEWARP_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
