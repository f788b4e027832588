# 32-bit x86 (SSE2 arithmetic): Debian's i686-linux-gnu cross compiler. The
# tests run on this processor's own 32-bit mode, started through the cross
# sysroot's dynamic loader: Debian's qemu-i386 (7.2) crashes the children of
# dynamically linked i686 programs that fork, and hangs on their threads.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(GLOBEWARP_TRIPLE i686-linux-gnu)
set(GLOBEWARP_RUNNER /usr/${GLOBEWARP_TRIPLE}/lib/ld-linux.so.2 --library-path /usr/${GLOBEWARP_TRIPLE}/lib)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
