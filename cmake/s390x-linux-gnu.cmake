# Cross-build for big-endian 64-bit IBM Z Linux with Debian's cross compiler (g++-s390x-linux-gnu).
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
# Tests run under qemu-user (qemu-s390x) when it is there.
set(pcdconv_triplet s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(pcdconv_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
