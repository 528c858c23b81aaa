// The image handle and its EFI_LOADED_IMAGE_PROTOCOL.
#include <cstring>

#include "simfw/state.h"

namespace simfw {

// Every field is set, so the record never carries leftovers. h starts null, and the handle the
// entry lands on is read back from it as the image handle.
void install_loaded_image(Machine& m, Machine::State& s) {
    EFI_LOADED_IMAGE_PROTOCOL& li = s.loaded_image;
    li.Revision = 0x1000;
    li.ParentHandle = nullptr;
    li.SystemTable = &s.st;
    li.DeviceHandle = nullptr;
    li.FilePath = nullptr;
    li.LoadOptionsSize = 0;
    li.LoadOptions = nullptr;
    li.ImageBase = nullptr;
    li.ImageSize = 0;
    li.ImageCodeType = EfiLoaderCode;
    li.ImageDataType = EfiLoaderData;
    li.Unload = nullptr;
    EFI_HANDLE h = nullptr;
    install_protocol_entry(s, &h, EFI_LOADED_IMAGE_PROTOCOL_GUID, &li);
    s.image_handle = h;
}

EFI_LOADED_IMAGE_PROTOCOL& Machine::loaded_image() { return state_->loaded_image; }

void Machine::set_load_options(const std::u16string& text, bool nul_terminated) {
    // The size in bytes includes the optional terminator, which c_str guarantees at text.size(),
    // so the copy stays in bounds. "ab" with a NUL gives 6 bytes; empty text without one gives 0
    // bytes and null LoadOptions.
    std::vector<uint8_t> bytes((text.size() + (nul_terminated ? 1 : 0)) * sizeof(char16_t));
    if (!bytes.empty()) std::memcpy(bytes.data(), text.c_str(), bytes.size());  // no NULL to memcpy
    set_load_options_raw(bytes);
}

void Machine::set_load_options_raw(const std::vector<uint8_t>& bytes) {
    state_->load_options = bytes;
    state_->loaded_image.LoadOptionsSize = static_cast<UINT32>(bytes.size());
    // Points into the state's own copy, so the caller's vector need not outlive the call. Each
    // call reseats the pointer after replacing that copy.
    state_->loaded_image.LoadOptions = bytes.empty() ? nullptr : state_->load_options.data();
}

}  // namespace simfw
