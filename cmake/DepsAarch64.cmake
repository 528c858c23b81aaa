# zlib (inflate side only) and libfdt for the freestanding AArch64 build,
# compiled from Debian's sources with the stub's own flags.

include(${CMAKE_CURRENT_LIST_DIR}/DepsDebianSource.cmake)

halvo_debian_source(zlib "." HALVO_ZLIB_SOURCE_DIR)
halvo_debian_source(u-boot "scripts/dtc/libfdt" HALVO_LIBFDT_SOURCE_DIR)

# Raw inflate only. Z_SOLO: no default allocator (the stub supplies zalloc
# and zfree) and no file functions. HAVE_MEMCPY with string.h forced in:
# zlib's copies go to memcpy, that is to copy_memory, rather than to zlib's
# own byte loops. NO_GZIP: the stub parses the gzip header itself, so the
# CRC-32 code and tables stay out.
add_library(halvo_zlib STATIC
    ${HALVO_ZLIB_SOURCE_DIR}/inflate.c
    ${HALVO_ZLIB_SOURCE_DIR}/inftrees.c
    ${HALVO_ZLIB_SOURCE_DIR}/inffast.c
    ${HALVO_ZLIB_SOURCE_DIR}/zutil.c
    ${HALVO_ZLIB_SOURCE_DIR}/adler32.c
    ${HALVO_ZLIB_SOURCE_DIR}/crc32.c)
target_include_directories(halvo_zlib SYSTEM PUBLIC ${HALVO_ZLIB_SOURCE_DIR})
target_compile_definitions(halvo_zlib PUBLIC Z_SOLO PRIVATE HAVE_MEMCPY NO_GZIP)
target_compile_options(halvo_zlib PRIVATE "SHELL:-include string.h" -w)
# Optimised for size (a kilobyte less code), except the decoder's inner loop
# (inffast.c), which does most of the work.
set_source_files_properties(
    ${HALVO_ZLIB_SOURCE_DIR}/inflate.c ${HALVO_ZLIB_SOURCE_DIR}/inftrees.c ${HALVO_ZLIB_SOURCE_DIR}/zutil.c
    ${HALVO_ZLIB_SOURCE_DIR}/adler32.c ${HALVO_ZLIB_SOURCE_DIR}/crc32.c
    PROPERTIES COMPILE_OPTIONS -Os)
target_link_libraries(halvo_zlib PRIVATE halvo_freestanding_flags)

halvo_libfdt_sources(${HALVO_LIBFDT_SOURCE_DIR} HALVO_LIBFDT_SOURCES)
add_library(halvo_libfdt STATIC ${HALVO_LIBFDT_SOURCES})
# Searched after our include directory, whose libfdt.h adds the C++
# linkage guard and then includes libfdt's own.
target_compile_options(halvo_libfdt PUBLIC "SHELL:-idirafter ${HALVO_LIBFDT_SOURCE_DIR}")
target_compile_options(halvo_libfdt PRIVATE -Os -w)
target_link_libraries(halvo_libfdt PRIVATE halvo_freestanding_flags)
