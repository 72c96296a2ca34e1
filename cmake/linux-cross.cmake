# What the Linux cross-builds share; each toolchain file beside this one sets
# pcdconv_triplet (Debian's name of the target: its compilers are
# TRIPLET-gcc and TRIPLET-g++, its libraries in /usr/TRIPLET),
# CMAKE_SYSTEM_PROCESSOR and pcdconv_qemu (qemu-user's emulator for it).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${pcdconv_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${pcdconv_triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${pcdconv_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The tests run under the emulator, which finds the target's C library and
# loader in Debian's cross directory.
find_program(pcdconv_qemu_program ${pcdconv_qemu})
if(pcdconv_qemu_program)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${pcdconv_qemu_program} -L /usr/${pcdconv_triplet})
endif()
