/* An empty payload: linked with the stub alone, it gives the stub's own size
   and proves that the stub links without any relocation. */
    .section .payload, "a"

    .section .image_code_bytes, "a"
    .balign 4
    .globl image_code_bytes
    .hidden image_code_bytes
image_code_bytes:
    .4byte 0
