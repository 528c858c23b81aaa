/*
 * Serves a read-only in-memory volume through the simple file system and file protocols. The
 * constructor resolves each configured path into lower-case components, derives every parent
 * directory, installs the protocol on a handle carrying the volume's device path, and registers
 * the model per machine for open_file_handles. OpenVolume and Open hand out Handle records kept in
 * a deque; because the protocol is each record's first member, the static entry points cast This
 * back to the record and its model. Read and GetInfo take content from the FileSetup the record
 * indexes, and Close only marks the record closed.
 */
#include "simfw/file_system_model.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "simfw/state.h"

namespace simfw {

namespace {

// The volumes of each machine, for the census.
std::map<const Machine*, std::vector<const FileSystemModel*>>& registry() {
    // A function-local static exists before any model registers, and keying by machine keeps
    // counts from mixing across machines.
    static std::map<const Machine*, std::vector<const FileSystemModel*>> volumes;
    return volumes;
}

// Only ASCII letters fold, so case-insensitive matching covers A–Z alone.
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

// Resolves a name against a directory's components: '\' at the start means
// the root; empty components and "." are skipped, ".." goes up.
std::vector<std::u16string> resolve(std::vector<std::u16string> base, std::u16string_view name) {
    // A leading '\' discards the base; any other name is relative to it. Example: base {"efi"}
    // with "..\Boot\.\X.efi" gives {"boot","x.efi"}, and ".." at the root stays at the root.
    if (!name.empty() && name.front() == u'\\') base.clear();
    std::u16string part;
    auto flush = [&] {
        if (part == u"..") {
            if (!base.empty()) base.pop_back();
        } else if (!part.empty() && part != u".") {
            base.push_back(part);
        }
        part.clear();
    };
    for (char16_t c : name) {
        if (c == u'\\') flush();
        else part.push_back(lower(c));
    }
    flush();
    return base;
}

}  // namespace

FileSystemModel::FileSystemModel(Machine& machine, VolumeSetup setup) : machine_(&machine), setup_(std::move(setup)) {
    for (const FileSetup& f : setup_.files) {
        file_paths_.push_back(resolve({}, f.path));
        // Every proper prefix of a file's path becomes a directory, including the empty root. For
        // \EFI\a.img these are {} and {"efi"}. Duplicates are harmless because lookups use find.
        for (size_t n = 0; n < file_paths_.back().size(); n++)
            directory_paths_.emplace_back(file_paths_.back().begin(), file_paths_.back().begin() + n);
    }
    for (const std::u16string& d : setup_.directories) directory_paths_.push_back(resolve({}, d));
    instance_.protocol.Revision = 0x00010000;
    instance_.protocol.OpenVolume = open_volume;
    instance_.model = this;
    // The device path is installed on a new handle, and the file system protocol then goes on that
    // same handle.
    handle_ = machine.install_device_path(nullptr, setup_.device_path);
    machine.install_protocol(handle_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &instance_.protocol);
    registry()[&machine].push_back(this);
}

FileSystemModel::~FileSystemModel() {
    // operator[] would create an empty entry for an unknown machine; the erase below removes an
    // emptied entry again.
    auto& volumes = registry()[machine_];
    volumes.erase(std::remove(volumes.begin(), volumes.end(), this), volumes.end());
    if (volumes.empty()) registry().erase(machine_);
}

size_t FileSystemModel::open_handles() const {
    return static_cast<size_t>(std::count_if(handles_.begin(), handles_.end(), [](const Handle& h) { return !h.closed; }));
}

size_t open_file_handles(const Machine& machine) {
    size_t n = 0;
    auto it = registry().find(&machine);
    if (it != registry().end())
        for (const FileSystemModel* v : it->second) n += v->open_handles();
    return n;
}

bool FileSystemModel::is_directory(const std::vector<std::u16string>& components) const {
    // The empty path is the root and is always a directory.
    return components.empty() ||
           std::find(directory_paths_.begin(), directory_paths_.end(), components) != directory_paths_.end();
}

int FileSystemModel::file_at(const std::vector<std::u16string>& components) const {
    for (size_t i = 0; i < file_paths_.size(); i++)
        if (file_paths_[i] == components) return static_cast<int>(i);
    return -1;
}

FileSystemModel::Handle& FileSystemModel::new_handle(std::vector<std::u16string> components, int file) {
    // emplace_back on a deque leaves existing elements in place, so protocol pointers already
    // handed out stay valid.
    Handle& h = handles_.emplace_back();
    h.protocol.Revision = 0x00010000;
    h.protocol.Open = open;
    h.protocol.Close = close;
    h.protocol.Read = read;
    h.protocol.GetInfo = get_info;
    h.model = this;
    h.components = std::move(components);
    h.file = file;
    return h;
}

FileSystemModel::Handle* FileSystemModel::live_handle(EFI_FILE_PROTOCOL* self, const char* method) {
    if (!self) return nullptr;
    // The cast works because protocol is the first member of Handle.
    Handle* h = reinterpret_cast<Handle*>(self);
    // Each method answers a closed handle with EFI_INVALID_PARAMETER after failing the test.
    if (h->closed) {
        ADD_FAILURE() << "simfw: " << method << " on a file handle that was already closed";
        return nullptr;
    }
    return h;
}

EFI_STATUS FileSystemModel::open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root) {
    SIMFW_ENTER(Service::SimpleFileSystem_OpenVolume);
    if (!self || !root) return EFI_INVALID_PARAMETER;
    FileSystemModel& model = *reinterpret_cast<Instance*>(self)->model;
    // A failing volume status returns before counting or creating any handle.
    if (model.setup_.open_volume_status != EFI_SUCCESS) return model.setup_.open_volume_status;
    model.volume_opens_++;
    *root = &model.new_handle({}, -1).protocol;
    return EFI_SUCCESS;
}

EFI_STATUS FileSystemModel::open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** opened, const CHAR16* name,
                                 UINT64 mode, UINT64 attributes) {
    SIMFW_ENTER(Service::File_Open);
    (void)attributes;
    Handle* h = live_handle(self, "Open");
    if (!h || !opened || !name) return EFI_INVALID_PARAMETER;
    FileSystemModel& model = *h->model;
    const std::u16string text(reinterpret_cast<const char16_t*>(name));
    // The name is recorded before the mode and lookup checks, so rejected opens appear in
    // open_names too.
    model.open_names_.push_back(text);
    // Any mode other than read alone is refused: a mode that includes read is write-protected, and
    // one without read is invalid.
    if (mode != EFI_FILE_MODE_READ) return (mode & EFI_FILE_MODE_READ) ? EFI_WRITE_PROTECTED : EFI_INVALID_PARAMETER;
    // Open on a file handle is refused even for names such as "." or "..".
    if (h->file >= 0) return EFI_NOT_FOUND;  // names are looked up in directories only

    std::vector<std::u16string> target = resolve(h->components, text);
    const int file = model.file_at(target);
    // A path that is both a file and a directory opens as the file.
    if (file < 0 && !model.is_directory(target)) return EFI_NOT_FOUND;
    model.file_opens_++;
    *opened = &model.new_handle(std::move(target), file).protocol;
    return EFI_SUCCESS;
}

EFI_STATUS FileSystemModel::close(EFI_FILE_PROTOCOL* self) {
    SIMFW_ENTER(Service::File_Close);
    Handle* h = live_handle(self, "Close");
    if (!h) return EFI_INVALID_PARAMETER;
    // The record stays in handles_, so a second Close reaches live_handle and fails the test.
    h->closed = true;
    h->model->closes_++;
    return EFI_SUCCESS;
}

EFI_STATUS FileSystemModel::read(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer) {
    SIMFW_ENTER(Service::File_Read);
    Handle* h = live_handle(self, "Read");
    if (!h || !size) return EFI_INVALID_PARAMETER;
    if (h->file < 0) {
        *size = 0;
        return EFI_SUCCESS;
    }
    const FileSetup& f = h->model->setup_.files[static_cast<size_t>(h->file)];
    if (h->position > f.bytes.size()) return EFI_DEVICE_ERROR;
    // n is the smallest of the request, the remaining bytes and read_chunk. Example: a 10-byte
    // file at position 8 with a request of 5 and read_chunk 1 gives 1.
    UINT64 n = std::min<UINT64>(*size, f.bytes.size() - h->position);
    if (f.read_chunk) n = std::min<UINT64>(n, f.read_chunk);
    // The position does not move after a stalled read, so every Read at stall_at keeps returning 0
    // bytes.
    if (f.stall_at && *f.stall_at == h->position) n = 0;
    // A null buffer is accepted when nothing would be copied, as with a zero-size request or a
    // read at end of file.
    if (n && !buffer) return EFI_INVALID_PARAMETER;
    if (n) std::memcpy(buffer, f.bytes.data() + h->position, n);
    h->position += n;
    *size = n;
    return EFI_SUCCESS;
}

EFI_STATUS FileSystemModel::get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size, void* buffer) {
    SIMFW_ENTER(Service::File_GetInfo);
    Handle* h = live_handle(self, "GetInfo");
    if (!h || !type || !size) return EFI_INVALID_PARAMETER;
    if (!efi_guid_equal(*type, EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
    // The root has no components and reports an empty name.
    const std::u16string name = h->components.empty() ? std::u16string() : h->components.back();
    // Example: the name "a.img" (5 characters) needs the fixed part before FileName plus 12 bytes
    // for the name and its terminator.
    const UINTN needed = offsetof(EFI_FILE_INFO, FileName) + (name.size() + 1) * sizeof(char16_t);
    // The size is checked before the buffer, so a caller passing size 0 and a NULL buffer learns
    // the size it needs.
    if (*size < needed) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!buffer) return EFI_INVALID_PARAMETER;
    auto* info = static_cast<EFI_FILE_INFO*>(buffer);
    std::memset(info, 0, needed);
    info->Size = needed;
    if (h->file >= 0) {
        const FileSetup& f = h->model->setup_.files[static_cast<size_t>(h->file)];
        info->FileSize = f.reported_size.value_or(f.bytes.size());
        // PhysicalSize rounds the real byte count up to a multiple of 512, ignoring reported_size:
        // 3 bytes give 512, and 513 give 1024.
        info->PhysicalSize = (f.bytes.size() + 511) & ~UINT64{511};
        info->Attribute = 0x20;  // EFI_FILE_ARCHIVE
    } else {
        info->Attribute = 0x10;  // EFI_FILE_DIRECTORY
    }
    std::memcpy(static_cast<uint8_t*>(buffer) + offsetof(EFI_FILE_INFO, FileName), name.c_str(),
                (name.size() + 1) * sizeof(char16_t));
    *size = needed;
    return EFI_SUCCESS;
}

}  // namespace simfw
