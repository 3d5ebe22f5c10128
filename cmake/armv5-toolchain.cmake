# Cross build for the station: ARMv5TE, soft float, Debian's armel port.
# The compiler is Debian's arm-linux-gnueabi cross g++; the libraries are the
# armel packages installed through multiarch (/usr/lib/arm-linux-gnueabi,
# /usr/include/arm-linux-gnueabi), which that compiler searches by itself.
# scripts/deps-armv5.sh installs both.
#
#   cmake -S . -B build-armv5 -DCMAKE_TOOLCHAIN_FILE=cmake/armv5-toolchain.cmake

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv5te)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_ASM_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_AR arm-linux-gnueabi-ar CACHE FILEPATH "")
set(CMAKE_RANLIB arm-linux-gnueabi-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP arm-linux-gnueabi-strip CACHE FILEPATH "")
set(CMAKE_OBJCOPY arm-linux-gnueabi-objcopy CACHE FILEPATH "")
# libc6:armel puts the armel loader at /lib/ld-linux.so.3, so qemu-arm needs no -L.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)

# The compiler's defaults are already these; naming them keeps a compiler
# built with other defaults from emitting VFP, NEON or ARMv6+ instructions.
set(CMAKE_C_FLAGS_INIT "-march=armv5te -mfloat-abi=soft -marm")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -mfloat-abi=soft -marm")
set(CMAKE_ASM_FLAGS_INIT "-march=armv5te -mfloat-abi=soft -marm")

# No sysroot: find_library looks in the lib/arm-linux-gnueabi folders first
# (CMAKE_LIBRARY_ARCHITECTURE), headers come from the compiler's own paths.
# Boost (headers only here) and nlohmann/json are the host's packages: their
# headers are the same for every architecture.

# pkg-config reads the armel .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabi/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
