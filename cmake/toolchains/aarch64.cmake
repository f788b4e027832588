# 64-bit ARM: Debian's aarch64-linux-gnu cross compiler, tests under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(GLOBEWARP_TRIPLE aarch64-linux-gnu)
set(GLOBEWARP_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
