# Cross-build for 32-bit Arm Linux, hard-float (ARMv7), with Debian's cross compiler (g++-arm-linux-gnueabihf).
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# Tests run under qemu-user (qemu-arm) when it is there.
set(pcdconv_triplet arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(pcdconv_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
