/*
 * The first 0x1000 bytes of the boot image: BootImageHeader in place
 * of the DOS header, then the PE signature, the COFF file header, the PE32+
 * optional header and the section table. Every link-dependent value is an
 * absolute symbol of boot_image.ld, so none of it needs a relocation.
 */
#define SECTION_CODE_EXECUTE_READ 0x60000020
#define SECTION_DATA_DISCARDABLE_READ 0x42000040
#define SECTION_DATA_READ_WRITE 0xC0000040

    .section .header, "a"

BootImageHeader:
    .ascii "MZ"                         /* dos_signature */
    .2byte 0
    .ascii "zimg"                       /* image_type */
    .4byte halvo_payload_offset         /* payload_offset */
    .4byte halvo_payload_size           /* payload_size */
    .8byte 0                            /* reserved */
compression_type:
    .ascii "gzip"
    .fill 32 - (. - compression_type), 1, 0
    .4byte 0x818223CD                   /* image_magic */
    .4byte pe_signature - BootImageHeader /* pe_header_offset */

pe_signature:
    .ascii "PE\0\0"

coff_file_header:
    .2byte 0xAA64                       /* Machine: ARM64 */
    .2byte (section_table_end - section_table) / 40 /* NumberOfSections */
    .4byte 0                            /* TimeDateStamp */
    .4byte 0                            /* PointerToSymbolTable */
    .4byte 0                            /* NumberOfSymbols */
    .2byte optional_header_end - optional_header /* SizeOfOptionalHeader */
    /* Executable image, line numbers and debug information stripped. Never
       "relocations stripped": firmware refuses such an image at base 0. */
    .2byte 0x0206

optional_header:
    .2byte 0x020B                       /* Magic: PE32+ */
    .byte 0, 0                          /* linker version */
    .4byte halvo_text_size              /* SizeOfCode */
    .4byte halvo_data_virtual_size      /* SizeOfInitializedData: .sbat not counted */
    .4byte 0                            /* SizeOfUninitializedData */
    .4byte halvo_entry_rva              /* AddressOfEntryPoint */
    .4byte halvo_text_rva               /* BaseOfCode */
    .8byte 0                            /* ImageBase */
    .4byte halvo_section_alignment
    .4byte halvo_file_alignment
    .2byte 0, 0                         /* operating-system version */
    .2byte 3, 0                         /* image version */
    .2byte 0, 0                         /* subsystem version */
    .4byte 0                            /* Win32VersionValue */
    .4byte halvo_image_size             /* SizeOfImage, not rounded up */
    .4byte halvo_headers_size           /* SizeOfHeaders */
    .4byte 0                            /* CheckSum */
    .2byte 10                           /* Subsystem: EFI application */
    .2byte 0x0100                       /* DllCharacteristics: NX compatible */
    .8byte 0, 0, 0, 0                   /* stack and heap reserve and commit */
    .4byte 0                            /* LoaderFlags */
    .4byte (data_directories_end - data_directories) / 8 /* NumberOfRvaAndSizes */
data_directories:
    /* export, import, resource, exception, certificate (filled in by the
       signer), base relocation: all empty. */
    .8byte 0, 0, 0, 0, 0, 0
data_directories_end:
optional_header_end:

section_table:
    .ascii ".text\0\0\0"
    .4byte halvo_text_size              /* VirtualSize */
    .4byte halvo_text_rva               /* VirtualAddress */
    .4byte halvo_text_size              /* SizeOfRawData */
    .4byte halvo_text_rva               /* PointerToRawData */
    .4byte 0, 0                         /* relocations, line numbers */
    .2byte 0, 0
    .4byte SECTION_CODE_EXECUTE_READ

    .ascii ".sbat\0\0\0"
    .4byte halvo_sbat_size
    .4byte halvo_sbat_rva
    .4byte halvo_sbat_size
    .4byte halvo_sbat_rva
    .4byte 0, 0
    .2byte 0, 0
    .4byte SECTION_DATA_DISCARDABLE_READ

    .ascii ".data\0\0\0"
    .4byte halvo_data_virtual_size
    .4byte halvo_data_rva
    .4byte halvo_data_file_size
    .4byte halvo_data_rva
    .4byte 0, 0
    .2byte 0, 0
    .4byte SECTION_DATA_READ_WRITE
section_table_end:
