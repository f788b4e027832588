# 32-bit Windows: Debian's i686-w64-mingw32 compiler (SSE2 arithmetic, as on
# 32-bit Linux), tests under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(GLOBEWARP_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
