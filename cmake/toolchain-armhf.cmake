# The device build: 32-bit ARM (armhf, glibc) with Debian's cross compiler and the armhf
# libraries installed through multiarch (dpkg --add-architecture armhf): no sysroot, the
# compiler and CMake find them under /usr/lib/arm-linux-gnueabihf.
#
#   cmake -S . -B build-arm -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# Linked with lld: it keeps full RELRO and BIND_NOW but, unlike GNU ld, pads the read-only
# relocations' last page in memory instead of in the file, about 2 kB less flash per ELF file.
# The cross gcc takes the linker named `ld` from its -B directory.
find_program(OMU_LLD ld.lld REQUIRED)
set(OMU_LLD_DIR ${CMAKE_BINARY_DIR}/lld)
file(MAKE_DIRECTORY ${OMU_LLD_DIR})
file(CREATE_LINK ${OMU_LLD} ${OMU_LLD_DIR}/ld SYMBOLIC)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-B${OMU_LLD_DIR}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-B${OMU_LLD_DIR}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-B${OMU_LLD_DIR}")

# Tests run under qemu-arm as the cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(PKG_CONFIG_EXECUTABLE arm-linux-gnueabihf-pkg-config CACHE FILEPATH "")

# 64-bit time_t and file offsets: relay timestamps and file sizes stay right past 2038.
# -Wno-psabi: GCC notes an ABI change of GCC 7.1 on every std::initializer_list argument; the
# whole device is built with this one compiler.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -Wno-psabi")

# With the multiarch loader installed, qemu-arm finds the armhf glibc by itself. Pointing it at
# the cross sysroot as well (-L) mixes two glibc copies and every forked child crashes.
# Without qemu-arm the device tree and package still build; only the tests cannot run.
find_program(OMU_QEMU_ARM qemu-arm)
if(OMU_QEMU_ARM AND EXISTS /lib/ld-linux-armhf.so.3)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OMU_QEMU_ARM})
elseif(OMU_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OMU_QEMU_ARM} -L /usr/arm-linux-gnueabihf)
endif()

# Benchmarks are measured on the native build only.
set(OMU_BENCH OFF CACHE BOOL "Build the benchmarks")
