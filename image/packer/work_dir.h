// A private directory for the packer's intermediate files, next to the
// output so that the finished image can be renamed into place; removed with
// everything in it when the packer ends, whatever the outcome.
#pragma once

#include <filesystem>

class WorkDir {
public:
    explicit WorkDir(const std::filesystem::path& next_to);
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
