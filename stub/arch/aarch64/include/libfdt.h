// libfdt's header as built here (from Debian's u-boot source) lacks the C++
// linkage guard that newer releases carry; C++ callers get it from here.
#ifndef HALVO_LIBFDT_WRAPPER_H
#define HALVO_LIBFDT_WRAPPER_H

#ifdef __cplusplus
extern "C" {
#endif
#include_next <libfdt.h>
#ifdef __cplusplus
}
#endif

#endif
