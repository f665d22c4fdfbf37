// The two file-system calls whose form differs by system: a path from a
// UTF-8 name, and opening a file for reading in binary mode.
#pragma once

#include "image/FirmwareImage.h"

#include <filesystem>
#include <string>

namespace corvale {

std::filesystem::path PathFromUtf8(const std::string& name);

// nullptr on failure, with errno set.
FileHandle OpenForReading(const std::string& name);
FileHandle OpenForWriting(const std::string& name);

} // namespace corvale
