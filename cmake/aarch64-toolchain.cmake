# Cross toolchain for the freestanding AArch64 build of the stub: Debian's
# aarch64-linux-gnu compilers, used without their C library.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(HALVO_CROSS_PREFIX aarch64-linux-gnu- CACHE STRING "Prefix of the AArch64 binutils and compilers")
set(CMAKE_C_COMPILER ${HALVO_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${HALVO_CROSS_PREFIX}g++)
set(CMAKE_ASM_COMPILER ${HALVO_CROSS_PREFIX}gcc)

# There is nothing to link a test program against: probe with a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

find_program(HALVO_AARCH64_LD ${HALVO_CROSS_PREFIX}ld REQUIRED)
find_program(HALVO_AARCH64_OBJCOPY ${HALVO_CROSS_PREFIX}objcopy REQUIRED)
find_program(HALVO_AARCH64_READELF ${HALVO_CROSS_PREFIX}readelf REQUIRED)
set(CMAKE_AR ${HALVO_CROSS_PREFIX}ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${HALVO_CROSS_PREFIX}ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
