// A walk of a tree's structure block that libfdt can be trusted with.
#pragma once

// Returns 0 when every token of fdt's structure block, from the first to
// FDT_END, lies whole inside the block (and the block inside the tree), or a
// negative libfdt error. fdt must have passed fdt_check_header.
//
// libfdt steps from token to token in int arithmetic: a property length near
// 2^31 or 2^32 makes its step wrap, which is undefined behaviour and can send
// its walk of a version-16 tree round for ever. A tree that passes here has no such
// length, so no libfdt walk over it (or over its copy) can wrap.
int check_devicetree_structure(const void* fdt);
