// Output on the PL011 UART of QEMU's "virt" machine. The firmware has set the
// UART up and its page tables still map it after the exit from boot services;
// with the MMU off the address is the same.
#pragma once

#include <stddef.h>
#include <stdint.h>

void uart_write(const char* text, size_t length);
void uart_write_text(const char* text);

// Empties the receive FIFO, so that a later read sees only what comes after.
void uart_discard_input();
// Waits for one received byte, at most timeout_ms milliseconds (measured
// with the generic timer); false when none came.
bool uart_read_byte(uint8_t* byte, uint32_t timeout_ms);
