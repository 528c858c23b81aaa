// Forced into the freestanding libc sources when the host tests compile
// them: their routines take host_ names instead of the standard ones.
#pragma once

#define LIBC_SYMBOL(name) host_##name
