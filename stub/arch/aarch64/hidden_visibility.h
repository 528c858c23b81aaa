// Forced into every translation unit of the AArch64 build (-include).
//
// The image is linked for address 0 and loaded anywhere, with no base
// relocations, so every symbol must be reached PC-relative. Hidden
// visibility tells the compiler that a symbol cannot be preempted; unlike
// -fvisibility=hidden, the pragma also covers extern declarations, which
// would otherwise be loaded through the GOT.
#pragma GCC visibility push(hidden)
