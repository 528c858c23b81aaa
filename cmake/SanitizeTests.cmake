# The sanitizer build (HALVO_SANITIZE=ON, its own build directory): the stub
# library, the simulated firmware and every host test program, all compiled
# with AddressSanitizer and UndefinedBehaviorSanitizer; the first report ends
# the program. The image and QEMU tests need the AArch64 build and stay in
# the plain host build.
#
# The simulated firmware backs its memory at fixed host addresses. Under ASan
# on x86-64 the shadow occupies 0x7fff8000..0x10007fff8000, so a test
# machine's backed regions must lie below or above it (tests/simfw/README.md).
# A test that genuinely needs backed memory there skips itself when
# HALVO_ASAN_BUILD is defined.

set(HALVO_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
# -O1 as ASan advises, and line tables only: this build is mostly compile
# time, and a report needs no more than file and line.
add_compile_options(${HALVO_SANITIZE_FLAGS} -O1 -g1)
# GCC's flow analysis under ASan reports uninitialised values inside the
# standard library that are not there.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
add_link_options(${HALVO_SANITIZE_FLAGS})
add_compile_definitions(HALVO_ASAN_BUILD=1)

# Test folders with a build file of their own that hold host programs; each
# builds only those when HALVO_SANITIZE is set.
set(HALVO_SANITIZE_TEST_SUBDIRS image)
