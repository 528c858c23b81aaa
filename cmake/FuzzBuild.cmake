# The fuzz build (HALVO_FUZZ=ON, its own build directory, clang only): the
# stub library and libfdt with libFuzzer's coverage, AddressSanitizer and
# UBSan, the simulated firmware with the sanitizers only (its branches are
# not the stub's), and the targets in fuzz/. See fuzz/README.md.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz build needs clang: configure it with CC=clang CXX=clang++")
endif()

set(HALVO_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
set(HALVO_FUZZ_COVERAGE -fsanitize=fuzzer-no-link)
add_compile_options(${HALVO_SANITIZERS})
add_link_options(${HALVO_SANITIZERS})
add_compile_definitions(HALVO_ASAN_BUILD=1)

find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)

# libfdt from the same Debian source as the AArch64 image's, so the fuzzer
# sees the tree code the kernel's tree is really built with.
set(HALVO_DEPS_CACHE "${CMAKE_BINARY_DIR}/deps" CACHE PATH "Where Debian source packages are fetched and unpacked")
include(${CMAKE_SOURCE_DIR}/cmake/DepsDebianSource.cmake)
halvo_debian_source(u-boot "scripts/dtc/libfdt" HALVO_LIBFDT_SOURCE_DIR)
halvo_libfdt_sources(${HALVO_LIBFDT_SOURCE_DIR} HALVO_LIBFDT_SOURCES)
add_library(halvo_libfdt STATIC ${HALVO_LIBFDT_SOURCES})
# A firmware tree may place its blocks off their natural alignment; libfdt
# then reads its fields unaligned, which UEFI on AArch64 allows (alignment
# checking is off), so UBSan's alignment check stays off for libfdt alone.
target_compile_options(halvo_libfdt PRIVATE ${HALVO_FUZZ_COVERAGE} -fno-sanitize=alignment -w)
# Its header lacks the C++ linkage guard: the AArch64 build's wrapper adds
# it and includes the source's header next (before the system's libfdt-dev).
set(libfdt_wrapper_dir ${CMAKE_BINARY_DIR}/libfdt_wrapper)
file(COPY ${CMAKE_SOURCE_DIR}/stub/arch/aarch64/include/libfdt.h DESTINATION ${libfdt_wrapper_dir})
target_include_directories(halvo_libfdt PUBLIC ${libfdt_wrapper_dir})
target_include_directories(halvo_libfdt SYSTEM PUBLIC ${HALVO_LIBFDT_SOURCE_DIR})

file(GLOB STUB_HOST_ARCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/stub/arch/host/*.cpp)
add_library(halvo_stub STATIC ${STUB_COMMON_SOURCES} ${STUB_HOST_ARCH_SOURCES})
target_include_directories(halvo_stub PUBLIC ${CMAKE_SOURCE_DIR}/stub)
target_compile_options(halvo_stub PRIVATE ${HALVO_WARNINGS} ${HALVO_FUZZ_COVERAGE} -fno-exceptions -fno-rtti)
target_compile_definitions(halvo_stub PUBLIC HALVO_HOST_BUILD=1)
target_link_libraries(halvo_stub PUBLIC ZLIB::ZLIB halvo_libfdt)

add_subdirectory(tests/simfw)
add_subdirectory(fuzz)
