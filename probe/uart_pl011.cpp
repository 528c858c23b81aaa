/*
 * Drives the PL011 purely by polling its flag register. Output spins until the transmit FIFO has
 * room. Input checks the receive-empty flag, and a timed read measures its deadline with the
 * virtual counter and its frequency.
 */
#include "uart_pl011.h"

#include <stdint.h>

namespace {

// A device address of the machine, not an address inside this image.
constexpr uintptr_t PL011_BASE = 0x09000000;
constexpr uintptr_t PL011_DR = 0x00;
constexpr uintptr_t PL011_FR = 0x18;
constexpr uint32_t PL011_FR_RXFE = 1u << 4;
constexpr uint32_t PL011_FR_TXFF = 1u << 5;
constexpr uint32_t PL011_DR_DATA = 0xff;  // above it: the byte's error flags

volatile uint32_t* pl011_register(uintptr_t offset) {
    return reinterpret_cast<volatile uint32_t*>(PL011_BASE + offset);
}

void uart_put(char c) {
    while (*pl011_register(PL011_FR) & PL011_FR_TXFF) {
    }
    *pl011_register(PL011_DR) = static_cast<uint8_t>(c);
}

uint64_t counter() {
    uint64_t value;
    // The isb keeps the counter from being read ahead of earlier instructions.
    asm volatile("isb; mrs %0, cntvct_el0" : "=r"(value));
    return value;
}

uint64_t counter_frequency() {
    uint64_t value;
    asm volatile("mrs %0, cntfrq_el0" : "=r"(value));
    return value;
}

bool received() { return (*pl011_register(PL011_FR) & PL011_FR_RXFE) == 0; }

}  // namespace

void uart_write(const char* text, size_t length) {
    for (size_t i = 0; i < length; i++) uart_put(text[i]);
}

void uart_write_text(const char* text) {
    while (*text) uart_put(*text++);
}

// Each read of the data register pops one entry from the receive FIFO.
void uart_discard_input() {
    while (received()) (void)*pl011_register(PL011_DR);
}

bool uart_read_byte(uint8_t* byte, uint32_t timeout_ms) {
    // Ticks per millisecond are computed first, with truncation: at 62.5 MHz that is 62500, so 100
    // ms gives 6,250,000 ticks. A timeout of 0 fails at once unless a byte is already waiting.
    const uint64_t ticks = counter_frequency() / 1000 * timeout_ms;
    const uint64_t start = counter();
    while (!received()) {
        // Unsigned subtraction still gives the elapsed ticks if the counter wraps.
        if (counter() - start >= ticks) return false;
    }
    *byte = static_cast<uint8_t>(*pl011_register(PL011_DR) & PL011_DR_DATA);
    return true;
}
