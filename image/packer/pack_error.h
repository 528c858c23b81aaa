// The one failure type of the packer: a message for the user. The packer
// stops at the first one and leaves no output file behind.
#pragma once

#include <stdexcept>
#include <string>

class PackError : public std::runtime_error {
public:
    explicit PackError(const std::string& message) : std::runtime_error(message) {}
};
