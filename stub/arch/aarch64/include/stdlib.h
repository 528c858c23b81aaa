// libfdt's environment header includes <stdlib.h>; the parts of libfdt that
// the stub uses need nothing from it. No allocator exists in the stub.
#ifndef HALVO_FREESTANDING_STDLIB_H
#define HALVO_FREESTANDING_STDLIB_H

#include <stddef.h>

#endif
