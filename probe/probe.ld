/* The probe kernel's flat image. Linked at 0 as a position-independent
   executable, it runs wherever the stub puts it: everything is reached
   relative to the program counter, and the link refuses anything that would
   need an absolute address.

     0                    code part: entry first, code, read-only data,
                          zero-padded to PROBE_CODE_BYTES
     PROBE_CODE_BYTES     filler, PROBE_FILLER_BYTES, written by the image tool
     then                 zero-filled part, PROBE_ZERO_BYTES: .bss, the stacks
                          and zeros that the probe checks are still zero

   All three are in the image file, so the gzip trailer's ISIZE covers the
   whole footprint. PROBE_* come from the build (--defsym). */

OUTPUT_FORMAT("elf64-littleaarch64")
OUTPUT_ARCH(aarch64)
ENTRY(probe_entry)

SECTIONS
{
    .text 0 : {
        probe_image_start = .;
        KEEP(*(.text.entry))
        *(.text .text.*)
        *(.rodata .rodata.*)
    } =0

    .data : {
        *(.data .data.*)
        *(.data.rel.ro .data.rel.ro.*)
    }

    .filler PROBE_CODE_BYTES (NOLOAD) : {
        probe_code_end = .;
        probe_filler_start = .;
        . += PROBE_FILLER_BYTES;
        probe_filler_end = .;
    }

    .bss (NOLOAD) : {
        probe_zero_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(16);
        . += 0x4000;
        probe_exception_stack_top = .;
        . += 0x10000;
        probe_stack_top = .;
        ASSERT(. <= PROBE_ZERO_BYTES, "the stacks and .bss need a larger PROBE_ZERO_BYTES");
        . = PROBE_ZERO_BYTES;
        probe_zero_end = .;
    }

    /* What a position-independent link may create; each must stay empty
       (beyond the GOT's reserved header entries) and none is loaded. */
    .rela.dyn (INFO) : { *(.rela.*) }
    .got (INFO) : { *(.got) *(.igot) }
    .got.plt (INFO) : { *(.got.plt) *(.igot.plt) }
    .plt (INFO) : { *(.plt) *(.iplt) }
    .dynbss (INFO) : { *(.dynbss) }
    .init_array (INFO) : { *(.init_array .init_array.* .ctors .ctors.*) }
    .fini_array (INFO) : { *(.fini_array .fini_array.* .dtors .dtors.*) }

    /DISCARD/ : {
        *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.interp)
        *(.eh_frame) *(.eh_frame_hdr) *(.note.*) *(.comment) *(.gnu.version*)
    }
}

ASSERT(SIZEOF(.rela.dyn) == 0, "the probe would need dynamic relocations: something holds an absolute address")
ASSERT(SIZEOF(.got) <= 8 && SIZEOF(.got.plt) <= 24, "the probe would need GOT entries: a symbol is not hidden")
ASSERT(SIZEOF(.plt) == 0, "the probe would need a PLT")
ASSERT(SIZEOF(.dynbss) == 0, "the probe would need copy relocations")
ASSERT(SIZEOF(.init_array) == 0 && SIZEOF(.fini_array) == 0, "the probe has no static constructors")
ASSERT(SIZEOF(.data) == 0, "the probe keeps no initialised writable data")
ASSERT(ADDR(.data) <= PROBE_CODE_BYTES, "the probe's code part outgrew PROBE_CODE_BYTES")
