// A volume with a simple file system: EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and
// the file protocol over in-memory directories and files, on a new handle
// with the volume's device path.
//
//     simfw::Machine m;
//     auto& boot = m.emplace_model<simfw::FileSystemModel>(m, simfw::VolumeSetup{
//         .device_path = simfw::dp::path({simfw::dp::pci_root(0), simfw::dp::pci(5, 0)}),
//         .files = {{.path = u"\\EFI\\a.img", .bytes = {1, 2, 3}}}});
//     boot.make_boot_volume(m);  // the loaded image's DeviceHandle
//
// Paths are matched without regard to case, as on FAT; '\' separates
// components, empty components and "." are skipped, ".." goes up. Directories
// are those named in `directories` and every parent of a file. Open takes
// read mode only (write modes: EFI_WRITE_PROTECTED); a missing name is
// EFI_NOT_FOUND. Read gives at most what is asked, what the file holds and
// `read_chunk`; at `stall_at` it gives 0 bytes; past the end
// EFI_DEVICE_ERROR; a directory reads as empty. GetInfo knows EFI_FILE_INFO
// only (EFI_BUFFER_TOO_SMALL with the size it needs). Every handle that
// OpenVolume or Open creates must be closed once: open_handles() counts
// those still open, a second Close or any use of a closed handle fails the
// test.
// Faults: Service::SimpleFileSystem_OpenVolume, File_Open, File_Close,
// File_Read, File_GetInfo (counted over all volumes), or per volume
// `open_volume_status`.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "simfw/machine.h"

namespace simfw {

struct FileSetup {
    std::u16string path{};                 // from the root, e.g. u"\\EFI\\a.img"
    std::vector<uint8_t> bytes{};
    std::optional<UINT64> reported_size{}; // FileSize in GetInfo; default bytes.size()
    UINTN read_chunk = 0;                  // most bytes one Read gives; 0: no limit
    std::optional<UINT64> stall_at{};      // a Read at this position gives 0 bytes
};

struct VolumeSetup {
    dp::Bytes device_path{};
    std::vector<FileSetup> files{};
    std::vector<std::u16string> directories{};
    EFI_STATUS open_volume_status = EFI_SUCCESS;  // OpenVolume of this volume answers it
};

class FileSystemModel {
public:
    FileSystemModel(Machine& machine, VolumeSetup setup);
    ~FileSystemModel();
    FileSystemModel(const FileSystemModel&) = delete;
    FileSystemModel& operator=(const FileSystemModel&) = delete;

    EFI_HANDLE handle() const { return handle_; }
    // Makes this the volume the image was loaded from.
    void make_boot_volume(Machine& machine) const { machine.loaded_image().DeviceHandle = handle_; }

    unsigned volume_opens() const { return volume_opens_; }
    unsigned file_opens() const { return file_opens_; }  // successful Open calls
    unsigned closes() const { return closes_; }
    size_t open_handles() const;
    // FileName of every Open call that reached the model, as given.
    const std::vector<std::u16string>& open_names() const { return open_names_; }

private:
    struct Handle {
        EFI_FILE_PROTOCOL protocol;  // first: This points here
        FileSystemModel* model;
        std::vector<std::u16string> components;  // from the root, lower case
        int file = -1;                           // index into files; -1: a directory
        UINT64 position = 0;
        bool closed = false;
    };
    struct Instance {
        EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;  // first
        FileSystemModel* model;
    };

    static Handle* live_handle(EFI_FILE_PROTOCOL* self, const char* method);
    Handle& new_handle(std::vector<std::u16string> components, int file);
    bool is_directory(const std::vector<std::u16string>& components) const;
    int file_at(const std::vector<std::u16string>& components) const;

    static EFI_STATUS EFIAPI open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root);
    static EFI_STATUS EFIAPI open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** opened, const CHAR16* name,
                                  UINT64 mode, UINT64 attributes);
    static EFI_STATUS EFIAPI close(EFI_FILE_PROTOCOL* self);
    static EFI_STATUS EFIAPI read(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer);
    static EFI_STATUS EFIAPI get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size, void* buffer);

    Machine* machine_;
    VolumeSetup setup_;
    std::vector<std::vector<std::u16string>> file_paths_;  // per file, lower case components
    std::vector<std::vector<std::u16string>> directory_paths_;
    Instance instance_{};
    EFI_HANDLE handle_ = nullptr;
    std::deque<Handle> handles_;  // never freed while the model lives, so misuse is caught
    unsigned volume_opens_ = 0;
    unsigned file_opens_ = 0;
    unsigned closes_ = 0;
    std::vector<std::u16string> open_names_;
};

// File and volume handles still open on every volume of the machine.
size_t open_file_handles(const Machine& machine);

}  // namespace simfw
