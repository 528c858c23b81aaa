/*
 * Creates a uniquely named hidden directory beside a given path and removes it, with everything in
 * it, on destruction.
 */
#include "work_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pack_error.h"

WorkDir::WorkDir(const std::filesystem::path& next_to) {
    std::filesystem::path parent = next_to.parent_path();
    // A bare file name has an empty parent, so the current directory is used.
    if (parent.empty()) parent = ".";
    std::string pattern = (parent / ".pack_boot_image.XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the created path.
    if (mkdtemp(pattern.data()) == nullptr)
        throw PackError("cannot create a work directory in '" + parent.string() + "': " + strerror(errno));
    path_ = pattern;
}

WorkDir::~WorkDir() {
    std::error_code ignored;
    // Errors are swallowed because a destructor must not throw.
    std::filesystem::remove_all(path_, ignored);
}
