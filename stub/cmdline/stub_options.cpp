/*
 * Holds the stub's option flags, zero at load, and one query on them.
 */
#include "cmdline/stub_options.h"

StubOptionFlags stub_option_flags;

bool soft_reserved_avoided() { return stub_option_flags.nosoftreserve == 0; }
