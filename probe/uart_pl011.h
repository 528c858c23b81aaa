// Output on the PL011 UART of QEMU's "virt" machine. The firmware has set the
// UART up and its page tables still map it after the exit from boot services;
// with the MMU off the address is the same.
#pragma once

#include <stddef.h>

void uart_write(const char* text, size_t length);
void uart_write_text(const char* text);
