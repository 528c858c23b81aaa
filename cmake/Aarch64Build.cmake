# AArch64 build: the freestanding stub, zlib and libfdt, and the kit from
# which the packer links a boot image (archives, header and SBAT objects,
# linker script and the link options in kit/link.rsp). The build ends by
# linking the stub with an empty payload, which checks the layout rules and
# prints the stub's own size.

if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    message(FATAL_ERROR "the aarch64 build needs -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-toolchain.cmake")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/SbatSettings.cmake)

set(HALVO_ARCH_DIR ${CMAKE_SOURCE_DIR}/stub/arch/aarch64)
set(HALVO_KIT_DIR ${CMAKE_BINARY_DIR}/kit)

# Only the compiler's own freestanding headers and ours (stub/arch/aarch64/
# include): never the C library's, which the cross compiler would otherwise
# search (even /usr/include). The C++ library's headers need the C
# library's, so they are unavailable too.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE HALVO_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)

# Optimised by default; a target may choose otherwise with its own -O, which
# comes later on the command line.
string(APPEND CMAKE_C_FLAGS " -O2")
string(APPEND CMAKE_CXX_FLAGS " -O2")

# How the code is generated; also given to the link, where link-time
# optimisation generates code again.
set(HALVO_CODEGEN_FLAGS
    # Position independent: all addresses PC-relative.
    -fPIE -mcmodel=small
    # No C library: our string routines, and loops that stay loops (the
    # copy routines must not be turned back into calls of themselves).
    -ffreestanding -fno-builtin -fno-tree-loop-distribute-patterns
    # Only the general registers: the FP/SIMD state is the firmware's.
    -mgeneral-regs-only -mno-outline-atomics
    -fno-stack-protector -fno-stack-clash-protection
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-common -ffunction-sections -fdata-sections)

add_library(halvo_freestanding_flags INTERFACE)
target_compile_options(halvo_freestanding_flags INTERFACE
    # Every symbol hidden, so none is reached through the GOT.
    ${HALVO_CODEGEN_FLAGS} -fvisibility=hidden
    "$<$<COMPILE_LANGUAGE:C,CXX>:SHELL:-include ${HALVO_ARCH_DIR}/hidden_visibility.h>"
    -nostdinc
    -isystem${HALVO_ARCH_DIR}/include -isystem${HALVO_GCC_INCLUDE}
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>)
target_compile_definitions(halvo_freestanding_flags INTERFACE HALVO_HOST_BUILD=0)

# Link-time optimisation of the stub, zlib and libfdt together, at the
# image's link: it inlines across files and drops what no caller needs (a
# seventh of the code). Fat objects keep the plain code beside the
# compiler's intermediate form, so readelf can tell which source each
# symbol comes from when the build prints the size per subsystem.
option(HALVO_LTO "Link-time optimisation of the stub and its libraries" ON)
if(HALVO_LTO)
    target_compile_options(halvo_freestanding_flags INTERFACE -flto -ffat-lto-objects)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/DepsAarch64.cmake)

file(GLOB STUB_AARCH64_SOURCES CONFIGURE_DEPENDS ${HALVO_ARCH_DIR}/*.cpp ${HALVO_ARCH_DIR}/*.S)

add_library(halvo_stub STATIC ${STUB_COMMON_SOURCES} ${STUB_AARCH64_SOURCES})
target_include_directories(halvo_stub PRIVATE ${CMAKE_SOURCE_DIR}/stub)
# Optimised for size: the stub's own code is not where the time goes (that is
# zlib's inflate, built -O2). -Os also keeps string constants byte-aligned,
# so the read-only data can start directly at the payload's unaligned end.
target_compile_options(halvo_stub PRIVATE -Os -Wall -Wextra -Wno-unused-parameter)
target_link_libraries(halvo_stub PRIVATE halvo_freestanding_flags halvo_zlib halvo_libfdt)

set_target_properties(halvo_stub halvo_zlib halvo_libfdt PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${HALVO_KIT_DIR})

# The image's frame: PE header and SBAT records, linked into every image.
halvo_sbat_assembly_text(HALVO_SBAT_TEXT_ASM)
configure_file(${CMAKE_SOURCE_DIR}/image/sbat.S.in ${CMAKE_BINARY_DIR}/sbat.S @ONLY)
add_library(halvo_image_frame OBJECT ${CMAKE_SOURCE_DIR}/image/pe_header.S ${CMAKE_BINARY_DIR}/sbat.S)
add_library(halvo_empty_payload OBJECT ${CMAKE_SOURCE_DIR}/image/empty_payload.S)

# How every boot image is linked, as a response file for the compiler
# driver (which runs the link-time optimisation, then ld): the packer adds
# its payload object, the map and the output.
set(link_ld_options
    # A static position-independent executable at address 0: anything that
    # would need an absolute address becomes a dynamic relocation, which
    # the linker script refuses. --orphan-handling: no section lands
    # anywhere the script does not say.
    -T ${CMAKE_SOURCE_DIR}/image/boot_image.ld
    -pie --no-dynamic-linker -z text -z norelro -z noexecstack
    --gc-sections --build-id=none --orphan-handling=error --no-undefined
    --no-warn-rwx-segments)
list(JOIN link_ld_options "," link_ld_options)
set(rsp_lines
    # Nothing of the C library or the compiler's start files; the driver's
    # own PIE handling off, since ld gets -pie itself.
    "-nostdlib" "-nostartfiles" "-no-pie"
    "-Wl,${link_ld_options}")
if(HALVO_LTO)
    # The code generated at the link must follow the same rules as the
    # compiled objects; one partition gives the smallest code. The compiler
    # may call the memory routines on its own, after the optimiser has
    # decided who is referenced: they must stay global.
    list(APPEND rsp_lines "-flto" "-flto-partition=one" ${HALVO_CODEGEN_FLAGS}
         "-Wl,--undefined=memcpy,--undefined=memmove,--undefined=memset,--undefined=memcmp")
endif()
list(APPEND rsp_lines
    "$<JOIN:$<TARGET_OBJECTS:halvo_image_frame>,\n>"
    "-Wl,--start-group"
    "$<TARGET_FILE:halvo_stub>" "$<TARGET_FILE:halvo_zlib>" "$<TARGET_FILE:halvo_libfdt>"
    "-Wl,--end-group")
list(JOIN rsp_lines "\n" rsp_content)
file(GENERATE OUTPUT ${HALVO_KIT_DIR}/link.rsp CONTENT "${rsp_content}\n")

set(stub_elf ${CMAKE_BINARY_DIR}/stub_only.elf)
set(stub_efi ${CMAKE_BINARY_DIR}/stub_only.efi)
add_custom_command(
    OUTPUT ${stub_elf} ${stub_efi}
    COMMAND ${CMAKE_C_COMPILER} @${HALVO_KIT_DIR}/link.rsp $<TARGET_OBJECTS:halvo_empty_payload>
            -Wl,-Map=${CMAKE_BINARY_DIR}/stub_only.map -o ${stub_elf}
    COMMAND ${HALVO_AARCH64_OBJCOPY} -O binary ${stub_elf} ${stub_efi}
    DEPENDS halvo_stub halvo_zlib halvo_libfdt
            $<TARGET_OBJECTS:halvo_image_frame> $<TARGET_OBJECTS:halvo_empty_payload>
            ${HALVO_KIT_DIR}/link.rsp ${CMAKE_SOURCE_DIR}/image/boot_image.ld
    COMMENT "Linking the stub with an empty payload"
    VERBATIM)
add_custom_target(halvo_stub_image ALL DEPENDS ${stub_efi})

# With link-time optimisation, the same link without it (-fno-lto takes the
# plain code of the fat objects) tells how big each subsystem is on its own.
set(separate_map)
if(HALVO_LTO)
    set(separate_map ${CMAKE_BINARY_DIR}/stub_only_separate.map)
    add_custom_command(
        OUTPUT ${separate_map}
        COMMAND ${CMAKE_C_COMPILER} @${HALVO_KIT_DIR}/link.rsp -fno-lto $<TARGET_OBJECTS:halvo_empty_payload>
                -Wl,-Map=${separate_map} -o ${CMAKE_BINARY_DIR}/stub_only_separate.elf
        DEPENDS ${stub_elf}
        COMMENT "Linking the stub without link-time optimisation, for the size report"
        VERBATIM)
    add_custom_target(halvo_stub_separate ALL DEPENDS ${separate_map})
endif()

# Touched whenever anything in the kit changed, for whoever links with it.
add_custom_command(
    OUTPUT ${HALVO_KIT_DIR}/kit.stamp
    COMMAND ${CMAKE_COMMAND} -E touch ${HALVO_KIT_DIR}/kit.stamp
    DEPENDS ${stub_elf}
    VERBATIM)
add_custom_target(halvo_kit_stamp ALL DEPENDS ${HALVO_KIT_DIR}/kit.stamp)
# Runs at every build, so the size is always the last word.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_target(halvo_stub_size ALL
    COMMAND ${CMAKE_COMMAND} -DIMAGE=${stub_efi} -DMAP=${CMAKE_BINARY_DIR}/stub_only.map
            -DPYTHON=${Python3_EXECUTABLE} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DREADELF=${HALVO_AARCH64_READELF}
            "-DARCHIVES=$<TARGET_FILE:halvo_stub>;$<TARGET_FILE:halvo_zlib>;$<TARGET_FILE:halvo_libfdt>"
            -DSEPARATE_MAP=${separate_map}
            -P ${CMAKE_SOURCE_DIR}/cmake/PrintStubSize.cmake
    DEPENDS halvo_stub_image ${separate_map}
    VERBATIM)

# The probe kernel that the end-to-end tests boot in place of the real one.
add_subdirectory(${CMAKE_SOURCE_DIR}/probe ${CMAKE_BINARY_DIR}/probe)
