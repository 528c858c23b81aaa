# Host build: the stub as a library for the tests, the simulated firmware,
# the tests themselves and the host tools (the image packer).

option(HALVO_SANITIZE "Build the sanitizer test set (ASan + UBSan)" OFF)
option(HALVO_FUZZ "Build the fuzz targets (clang; libFuzzer, ASan + UBSan)" OFF)

set(HALVO_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# The fuzz build has its own libraries and nothing else (see the file).
if(HALVO_FUZZ)
    include(cmake/FuzzBuild.cmake)
    return()
endif()

find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_library(LIBFDT_LIBRARY NAMES fdt REQUIRED)
find_path(LIBFDT_INCLUDE_DIR libfdt.h REQUIRED)
add_library(halvo_libfdt INTERFACE)
target_link_libraries(halvo_libfdt INTERFACE ${LIBFDT_LIBRARY})
target_include_directories(halvo_libfdt INTERFACE ${LIBFDT_INCLUDE_DIR})

# The sanitizer build: the library and the host tests only (see the file).
if(HALVO_SANITIZE)
    include(cmake/SanitizeTests.cmake)
endif()

file(GLOB STUB_HOST_ARCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/stub/arch/host/*.cpp)

add_library(halvo_stub STATIC ${STUB_COMMON_SOURCES} ${STUB_HOST_ARCH_SOURCES})
target_include_directories(halvo_stub PUBLIC ${CMAKE_SOURCE_DIR}/stub)
target_compile_options(halvo_stub PRIVATE ${HALVO_WARNINGS} -fno-exceptions -fno-rtti)
target_compile_definitions(halvo_stub PUBLIC HALVO_HOST_BUILD=1)
target_link_libraries(halvo_stub PUBLIC ZLIB::ZLIB halvo_libfdt)

enable_testing()
include(GoogleTest)
add_subdirectory(tests)
if(NOT HALVO_SANITIZE)
    add_subdirectory(image)
    add_subdirectory(bench)
endif()
