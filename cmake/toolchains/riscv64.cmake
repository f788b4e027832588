# 64-bit RISC-V (RV64GC): Debian's riscv64-linux-gnu cross compiler, tests under qemu-riscv64.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(GLOBEWARP_TRIPLE riscv64-linux-gnu)
set(GLOBEWARP_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
