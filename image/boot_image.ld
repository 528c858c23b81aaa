/*
 * Layout of the boot image: a PE32+ EFI application whose file offsets equal
 * its RVAs. The image is linked for address 0 as a position-independent
 * executable, so that anything that would need an absolute address shows up
 * as a dynamic relocation, and the link refuses that: the firmware loads the
 * image anywhere and the image carries no base relocations.
 *
 * The PE header (pe_header.S) takes every link-dependent value from the
 * absolute symbols defined at the end of this file, so the header itself
 * needs no relocation either.
 */
OUTPUT_FORMAT("elf64-littleaarch64")
OUTPUT_ARCH(aarch64)
ENTRY(efi_app_entry)

halvo_section_alignment = 0x1000;
halvo_file_alignment = 0x200;
halvo_headers_size = 0x1000;
/* The part of .data stored in the file; the rest is zero-filled at load. */
halvo_data_file_size = 0x200;

SECTIONS
{
    . = 0;
    .header : {
        KEEP(*(.header))
        . = halvo_headers_size;
    } =0

    .text : ALIGN(halvo_section_alignment) {
        *(.text .text.*)
        /* The payload lies directly after the last instruction... */
        payload_start = .;
        KEEP(*(.payload))
        payload_end = .;
        /* ...and the read-only data directly after the payload: byte-aligned
           items first, so no padding comes between the two. */
        *(.rodata.str1.1 .rodata.*.str1.1)
        *(.rodata .rodata.*)
        /* The kernel's code size, written by the packer, comes last. */
        KEEP(*(.image_code_bytes))
        . = ALIGN(halvo_section_alignment);
    } =0

    .sbat : ALIGN(halvo_section_alignment) {
        KEEP(*(.sbat))
        . = MAX(., halvo_section_alignment);
    } =0

    .data : ALIGN(halvo_section_alignment) {
        *(.data .data.*)
        . = MAX(., halvo_data_file_size);
    } =0

    .bss (NOLOAD) : {
        *(.bss .bss.*)
        *(COMMON)
    }
    halvo_data_end = .;

    /* What a position-independent link may create. Each must stay empty:
       a dynamic relocation, a GOT entry or a copy relocation would mean that
       something holds an absolute address. They are kept out of the image
       (INFO: not loaded) so that only their sizes count. The linker reserves
       the GOT's header entries in any position-independent link; only
       entries beyond those would be real. */
    .rela.dyn (INFO) : { *(.rela.*) }
    .got (INFO) : { *(.got) *(.igot) }
    .got.plt (INFO) : { *(.got.plt) *(.igot.plt) }
    .plt (INFO) : { *(.plt) *(.iplt) }
    .dynbss (INFO) : { *(.dynbss) }
    .init_array (INFO) : { KEEP(*(.init_array .init_array.* .ctors .ctors.*)) }
    .fini_array (INFO) : { KEEP(*(.fini_array .fini_array.* .dtors .dtors.*)) }

    /DISCARD/ : {
        *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.interp)
        *(.eh_frame) *(.eh_frame_hdr) *(.note.*) *(.comment) *(.gnu.version*)
    }
}

ASSERT(SIZEOF(.rela.dyn) == 0, "the image would need dynamic relocations: something holds an absolute address")
ASSERT(SIZEOF(.got) <= 8 && SIZEOF(.got.plt) <= 24, "the image would need GOT entries: a symbol is not hidden")
ASSERT(SIZEOF(.plt) == 0, "the image would need a PLT")
ASSERT(SIZEOF(.dynbss) == 0, "the image would need copy relocations")
ASSERT(SIZEOF(.init_array) == 0 && SIZEOF(.fini_array) == 0, "static constructors or destructors are not supported")
ASSERT(SIZEOF(.header) == halvo_headers_size, "the PE headers outgrew their page")
ASSERT(SIZEOF(.sbat) == halvo_section_alignment, "the SBAT records do not fit in one page")
ASSERT(SIZEOF(.data) == halvo_data_file_size, "initialised data exceeds the part of .data stored in the file")
ASSERT(ADDR(.sbat) == ADDR(.text) + SIZEOF(.text), "sections must follow each other without gaps")
ASSERT(ADDR(.data) == ADDR(.sbat) + SIZEOF(.sbat), "sections must follow each other without gaps")

/* Values of the PE header. */
halvo_text_rva = ABSOLUTE(ADDR(.text));
halvo_text_size = ABSOLUTE(SIZEOF(.text));
halvo_sbat_rva = ABSOLUTE(ADDR(.sbat));
halvo_sbat_size = ABSOLUTE(SIZEOF(.sbat));
halvo_data_rva = ABSOLUTE(ADDR(.data));
halvo_data_virtual_size = ABSOLUTE(halvo_data_end - ADDR(.data));
halvo_image_size = ABSOLUTE(halvo_data_end);
halvo_entry_rva = ABSOLUTE(efi_app_entry);
halvo_payload_offset = ABSOLUTE(payload_start);
halvo_payload_size = ABSOLUTE(payload_end - payload_start);
