/*
 * Turns device-path text into device-path bytes and serves the conversion through an installed
 * ConvertTextToDevicePath function. The constructor fills in the protocol table, installs it and
 * records itself in a file-level pointer, because the protocol function receives no This; the
 * destructor clears that pointer only if it still names this model. convert splits the text at
 * '/', builds each "Name(args)" node through device_node and makes every other node a file-path
 * node, then appends the end node. The protocol entry records each text and copies a successful
 * result into pool memory.
 */
#include "simfw/device_path_text_model.h"

#include <cstdlib>
#include <cstring>

#include "simfw/state.h"

namespace simfw {

namespace {

// Only one machine exists at a time; the protocol's functions take no This.
DevicePathTextModel* current_model = nullptr;

// Characters below 0x80 are kept and every other one becomes '?', so a name or argument with
// non-ASCII text never matches a known node.
std::string narrow(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// "Name(a,b,...)" split into the name and its arguments; false for other text.
bool split_call(const std::string& text, std::string* name, std::vector<std::string>* args) {
    // open == 0 rejects text such as "(1)", which has no name. text.back() cannot see an empty
    // string here, because find has already found a '('.
    const size_t open = text.find('(');
    if (open == std::string::npos || open == 0 || text.back() != ')') return false;
    *name = text.substr(0, open);
    // Takes what lies between the first '(' and the final ')'. For "Pci(5,0)", open is 3 and the
    // size is 8, which gives "5,0".
    std::string inner = text.substr(open + 1, text.size() - open - 2);
    size_t start = 0;
    while (true) {
        const size_t comma = inner.find(',', start);
        // When comma is npos, substr takes the rest. An empty inner still yields one empty
        // argument, so "PciRoot()" gives {""}, and number then rejects it.
        args->push_back(inner.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

std::optional<UINT64> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // Base 0 reads C notation: "0x1F" is 31 and "010" is 8.
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // Any trailing character, as in "5z", makes the whole text no number.
    if (*end) return std::nullopt;
    return value;
}

std::optional<dp::Bytes> device_node(const std::string& name, const std::vector<std::string>& args) {
    std::vector<UINT64> n;
    for (const std::string& a : args) {
        // MBR is skipped rather than counted, so n holds only the numbers. HD checks the full
        // argument count and the position of MBR separately.
        if (a == "MBR") continue;
        const auto v = number(a);
        if (!v) return std::nullopt;
        n.push_back(*v);
    }
    if (name == "PciRoot" && n.size() == 1) return dp::pci_root(static_cast<UINT32>(n[0]));
    if (name == "Pci" && n.size() == 2) return dp::pci(static_cast<UINT8>(n[0]), static_cast<UINT8>(n[1]));
    // MBR must be exactly at argument 1. "HD(1,2,MBR,3,4)" has the right counts but still fails.
    if (name == "HD" && args.size() == 5 && args[1] == "MBR" && n.size() == 4)
        return dp::hard_drive_mbr(static_cast<UINT32>(n[0]), static_cast<UINT32>(n[1]), n[2], n[3]);
    return std::nullopt;
}

}  // namespace

DevicePathTextModel::DevicePathTextModel(Machine& machine) {
    protocol_.ConvertTextToDevicePath = convert_text_to_device_path;
    handle_ = machine.install_protocol(nullptr, EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, &protocol_);
    // A model built later replaces this pointer, so only the newest model answers the protocol
    // function.
    current_model = this;
}

DevicePathTextModel::~DevicePathTextModel() {
    // If an older model is destroyed after a newer one, the newer pointer is left in place.
    if (current_model == this) current_model = nullptr;
}

std::optional<dp::Bytes> DevicePathTextModel::convert(std::u16string_view text) {
    dp::Bytes out;
    size_t start = 0;
    // Using <= lets the loop run once for empty text and once after a trailing '/'. The empty node
    // texts this produces are skipped below.
    while (start <= text.size()) {
        size_t slash = text.find(u'/', start);
        if (slash == std::u16string_view::npos) slash = text.size();
        const std::u16string_view node_text = text.substr(start, slash - start);
        // At the last node, start becomes size() + 1, which ends the loop.
        start = slash + 1;
        if (node_text.empty()) continue;
        std::string name;
        std::vector<std::string> args;
        dp::Bytes node;
        if (split_call(narrow(node_text), &name, &args)) {
            auto built = device_node(name, args);
            if (!built) return std::nullopt;
            node = *built;
        } else {
            // The file-path node gets the original UTF-16 text, so non-ASCII characters survive
            // here even though narrow replaced them.
            node = dp::file_path(node_text);
        }
        out.insert(out.end(), node.begin(), node.end());
    }
    // Empty text, or text made only of slashes, has no nodes and converts to nothing.
    if (out.empty()) return std::nullopt;
    const dp::Bytes e = dp::end();
    out.insert(out.end(), e.begin(), e.end());
    return out;
}

EFI_DEVICE_PATH_PROTOCOL* DevicePathTextModel::convert_text_to_device_path(const CHAR16* text) {
    enter(Service::DevicePathFromText_ConvertTextToDevicePath);
    if (!text || !current_model) return nullptr;
    const std::u16string copy(reinterpret_cast<const char16_t*>(text));
    // The text is recorded before conversion, so texts() also lists texts that failed to convert.
    current_model->texts_.push_back(copy);
    const auto path = convert(copy);
    if (!path) return nullptr;
    void* block = pool_allocate(current_state(), EfiBootServicesData, path->size());
    // A failed allocation gives NULL, the same answer as a failed conversion.
    if (!block) return nullptr;
    std::memcpy(block, path->data(), path->size());
    return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(block);
}

}  // namespace simfw
