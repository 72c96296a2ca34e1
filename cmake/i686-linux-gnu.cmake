# Cross-build for 32-bit x86 Linux with Debian's cross compiler (g++-i686-linux-gnu).
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
# Tests run under qemu-user (qemu-i386) when it is there.
set(pcdconv_triplet i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(pcdconv_qemu qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
