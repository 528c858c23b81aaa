#include "uart_pl011.h"

#include <stdint.h>

namespace {

// A device address of the machine, not an address inside this image.
constexpr uintptr_t PL011_BASE = 0x09000000;
constexpr uintptr_t PL011_DR = 0x00;
constexpr uintptr_t PL011_FR = 0x18;
constexpr uint32_t PL011_FR_TXFF = 1u << 5;

volatile uint32_t* pl011_register(uintptr_t offset) {
    return reinterpret_cast<volatile uint32_t*>(PL011_BASE + offset);
}

void uart_put(char c) {
    while (*pl011_register(PL011_FR) & PL011_FR_TXFF) {
    }
    *pl011_register(PL011_DR) = static_cast<uint8_t>(c);
}

}  // namespace

void uart_write(const char* text, size_t length) {
    for (size_t i = 0; i < length; i++) uart_put(text[i]);
}

void uart_write_text(const char* text) {
    while (*text) uart_put(*text++);
}
