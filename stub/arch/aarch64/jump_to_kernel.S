// jump_to_kernel(entry, devicetree): enter the kernel with the tree's address
// in x0 and zero in x1 to x3. Nothing else (caches, MMU, interrupts) changes.
    .text
    .p2align 2
    .globl jump_to_kernel
    .hidden jump_to_kernel
    .type jump_to_kernel, %function
jump_to_kernel:
    mov x16, x0
    mov x0, x1
    mov x1, xzr
    mov x2, xzr
    mov x3, xzr
    br x16
    .size jump_to_kernel, . - jump_to_kernel
