# Settings and places of the boot image shared by the host build's image/
# folder (which makes the sample image) and the tests that use the images.
# Included by each folder that needs them (variables are per folder).

include(${CMAKE_CURRENT_LIST_DIR}/SbatSettings.cmake)

set(HALVO_CROSS_PREFIX aarch64-linux-gnu- CACHE STRING "Prefix of the AArch64 binutils and compilers")
set(HALVO_AARCH64_BINARY_DIR ${CMAKE_BINARY_DIR}/aarch64)
set(HALVO_KIT_DIR ${HALVO_AARCH64_BINARY_DIR}/kit)

# The sample kernel: generated, a few MiB; its code part is a multiple of
# 64 KiB.
set(HALVO_SAMPLE_DIR ${CMAKE_BINARY_DIR}/image)
set(HALVO_SAMPLE_CODE_SIZE 0x100000)
set(HALVO_SAMPLE_KERNEL ${HALVO_SAMPLE_DIR}/sample_kernel.bin)
set(HALVO_SAMPLE_IMAGE ${HALVO_SAMPLE_DIR}/sample.efi)
set(HALVO_SAMPLE_ELF ${HALVO_SAMPLE_DIR}/sample.elf)
set(HALVO_SAMPLE_MAP ${HALVO_SAMPLE_DIR}/sample.map)
