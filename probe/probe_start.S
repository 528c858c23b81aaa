// The probe's first byte is its entry. Registers at entry: x0 the device
// tree's address, x1..x3 zero. Nothing may be written to the zero-filled part
// (stack included) before it has been checked to be all zero.

    .section .text.entry, "ax"
    .globl probe_entry
probe_entry:
    mov     x19, x0
    mov     x20, x1
    mov     x21, x2
    mov     x22, x3

    adrp    x9, probe_zero_start
    add     x9, x9, :lo12:probe_zero_start
    adrp    x10, probe_zero_end
    add     x10, x10, :lo12:probe_zero_end
    mov     x23, x9
1:  cmp     x9, x10
    b.hs    2f
    ldp     x11, x12, [x9]
    orr     x11, x11, x12
    cbnz    x11, 2f
    add     x9, x9, #16
    b       1b
2:  sub     x23, x9, x23            // bytes found zero before the first non-zero pair

    adrp    x9, probe_vectors
    add     x9, x9, :lo12:probe_vectors
    mrs     x10, CurrentEL
    cmp     x10, #(2 << 2)
    b.eq    3f
    msr     vbar_el1, x9
    b       4f
3:  msr     vbar_el2, x9
4:  isb

    adrp    x9, probe_stack_top
    add     x9, x9, :lo12:probe_stack_top
    mov     sp, x9
    mov     x0, x19
    mov     x1, x20
    mov     x2, x21
    mov     x3, x22
    mov     x4, x23
    bl      probe_main
    b       probe_power_off

// PSCI SYSTEM_OFF: QEMU ends with status 0. The call goes to the hypervisor
// from EL1 and to the secure monitor from EL2.
    .text
    .globl probe_power_off
probe_power_off:
    movz    w0, #0x0008
    movk    w0, #0x8400, lsl #16
    mrs     x9, CurrentEL
    cmp     x9, #(2 << 2)
    b.eq    1f
    hvc     #0
    b       2f
1:  smc     #0
2:  wfi
    b       2b

// Every vector reports and powers off, on a stack of its own.
    .macro  probe_vector index
    .balign 0x80
    mov     x0, #\index
    b       probe_exception
    .endm

    .balign 0x800
probe_vectors:
    .irp    index, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    probe_vector \index
    .endr

probe_exception:
    adrp    x9, probe_exception_stack_top
    add     x9, x9, :lo12:probe_exception_stack_top
    mov     sp, x9
    mrs     x9, CurrentEL
    cmp     x9, #(2 << 2)
    b.eq    1f
    mrs     x1, esr_el1
    mrs     x2, elr_el1
    mrs     x3, far_el1
    b       2f
1:  mrs     x1, esr_el2
    mrs     x2, elr_el2
    mrs     x3, far_el2
2:  bl      probe_on_exception
    b       probe_power_off
