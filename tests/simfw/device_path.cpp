/*
 * Builds device paths as byte vectors and measures them. node writes the 4-byte header, whose
 * length covers header plus payload and is stored little-endian. The helpers pack payloads for the
 * node types tests need, and path concatenates nodes and appends an end node. size_without_end
 * walks a path node by node using each header's length until it reaches an end node.
 */
#include "simfw/device_path.h"

#include <cstring>
#include <string>

namespace simfw::dp {

Bytes node(UINT8 type, UINT8 subtype, const void* payload, size_t payload_size) {
    // Length includes the header: a vendor node with its 16-byte GUID is 20 bytes, stored as 0x14,
    // 0x00.
    const size_t length = 4 + payload_size;
    Bytes bytes(length);
    bytes[0] = type;
    bytes[1] = subtype;
    bytes[2] = static_cast<uint8_t>(length & 0xFF);
    bytes[3] = static_cast<uint8_t>(length >> 8);
    if (payload_size) std::memcpy(bytes.data() + 4, payload, payload_size);
    return bytes;
}

Bytes vendor_media(const EFI_GUID& guid) { return node(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, &guid, sizeof guid); }

Bytes vendor_hardware(const EFI_GUID& guid) { return node(0x01, 0x04, &guid, sizeof guid); }

Bytes file_path(std::u16string_view path) {
    std::u16string text(path);
    // The size counts the NUL terminator: u"\\a" is 2 characters, so 6 payload bytes and a 10-byte
    // node.
    return node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

Bytes pci_root(UINT32 uid) {
    const UINT32 payload[2] = {0x0A0341D0, uid};  // EISA ID of PNP0A03, then the UID
    return node(0x02, 0x01, payload, sizeof payload);
}

Bytes pci(UINT8 device, UINT8 function) {
    // The payload holds the function first, then the device.
    const UINT8 payload[2] = {function, device};
    return node(0x01, 0x01, payload, sizeof payload);
}

Bytes hard_drive_mbr(UINT32 partition, UINT32 signature, UINT64 start_lba, UINT64 sectors) {
    // Layout of the 38 bytes: partition number (4), start LBA (8), sector count (8), signature
    // field (16), format byte, signature type byte.
    uint8_t payload[38] = {};
    std::memcpy(payload, &partition, 4);
    std::memcpy(payload + 4, &start_lba, 8);
    std::memcpy(payload + 12, &sectors, 8);
    std::memcpy(payload + 20, &signature, 4);  // the 16-byte signature field, MBR form
    payload[36] = 0x01;                        // MBR partition format
    payload[37] = 0x01;                        // 32-bit MBR signature
    return node(MEDIA_DEVICE_PATH, 0x01, payload, sizeof payload);
}

Bytes end() { return node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE); }

Bytes path(std::initializer_list<Bytes> nodes) {
    Bytes out;
    for (const Bytes& n : nodes) out.insert(out.end(), n.begin(), n.end());
    // path always ends in exactly one appended end node, even when nodes is empty, which gives a
    // 4-byte path.
    const Bytes e = end();
    out.insert(out.end(), e.begin(), e.end());
    return out;
}

long long size_without_end(const void* path, size_t max_bytes) {
    const uint8_t* p = static_cast<const uint8_t*>(path);
    size_t offset = 0;
    // A node header must fit within max_bytes, or the walk stops with -1.
    while (offset + 4 <= max_bytes) {
        const uint8_t* n = p + offset;
        // Only the type byte is checked, so an end node of any subtype stops the walk.
        if (n[0] == END_DEVICE_PATH_TYPE) return static_cast<long long>(offset);
        const size_t length = n[2] | (n[3] << 8);
        // A length below 4 would not advance past the header and would leave the walk stuck, so it
        // is treated as malformed.
        if (length < 4) return -1;
        offset += length;
    }
    return -1;
}

}  // namespace simfw::dp
