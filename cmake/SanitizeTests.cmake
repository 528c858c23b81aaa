# The sanitizer build (HALVO_SANITIZE=ON, its own build directory): the pure
# text helpers -- formatting engine, parameter splitter, number readers --
# and their tests under AddressSanitizer and UndefinedBehaviorSanitizer, in
# one program. Only tests that need no simulated firmware belong here: the
# simulated firmware maps memory at fixed low addresses that collide with
# AddressSanitizer's shadow. So tests/format and tests/cmdline_text must
# stay free of simfw.

set(HALVO_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

set(HALVO_PURE_TEXT_SOURCES
    ${CMAKE_SOURCE_DIR}/stub/firmware/format_text.cpp
    ${CMAKE_SOURCE_DIR}/stub/firmware/format_digits.cpp
    ${CMAKE_SOURCE_DIR}/stub/firmware/format_utf16.cpp
    ${CMAKE_SOURCE_DIR}/stub/cmdline/char_class.cpp
    ${CMAKE_SOURCE_DIR}/stub/cmdline/param_split.cpp
    ${CMAKE_SOURCE_DIR}/stub/cmdline/number_parse.cpp)

file(GLOB HALVO_PURE_TEXT_TESTS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/tests/format/*.cpp
    ${CMAKE_SOURCE_DIR}/tests/cmdline_text/*.cpp)

add_executable(test_text_sanitized ${HALVO_PURE_TEXT_SOURCES} ${HALVO_PURE_TEXT_TESTS})
target_include_directories(test_text_sanitized PRIVATE ${CMAKE_SOURCE_DIR}/stub ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(test_text_sanitized PRIVATE ${HALVO_WARNINGS} ${HALVO_SANITIZE_FLAGS})
target_link_options(test_text_sanitized PRIVATE ${HALVO_SANITIZE_FLAGS})
target_link_libraries(test_text_sanitized PRIVATE GTest::gtest GTest::gtest_main)

enable_testing()
add_test(NAME test_text_sanitized COMMAND test_text_sanitized)
