# 32-bit x86 (SSE2 arithmetic): Debian's i686-linux-gnu cross compiler, tests under qemu-i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(GLOBEWARP_TRIPLE i686-linux-gnu)
set(GLOBEWARP_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
