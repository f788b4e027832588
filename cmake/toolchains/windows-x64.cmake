# 64-bit Windows: Debian's x86_64-w64-mingw32 compiler, tests under Wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(GLOBEWARP_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
