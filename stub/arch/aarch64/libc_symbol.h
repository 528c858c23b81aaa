// Names of the freestanding libc routines. The AArch64 build defines them
// under their standard names; the host tests compile the same definitions
// under other names (LIBC_SYMBOL(name) = host_##name) so that they do not
// replace the host's own C library.
#pragma once

#ifndef LIBC_SYMBOL
#define LIBC_SYMBOL(name) name
#endif
