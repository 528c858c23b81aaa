#include "cmdline/cmdline_builtin.h"

// Arrays, not pointers: the text must be reachable without a relocation.
const char builtin_cmdline_utf8[] = "console=ttyAMA0";
const CHAR16 builtin_cmdline_utf16[] = u"console=ttyAMA0";
