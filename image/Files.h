// SPDX-License-Identifier: MIT
// The file-system calls whose form differs by system: a path from a UTF-8
// name, opening a file, and putting a finished file in place of another.
#pragma once

#include "image/FirmwareImage.h"

#include <filesystem>
#include <string>

namespace corvale {

std::filesystem::path PathFromUtf8(const std::string& name);

// nullptr on failure, with errno set.
UniqueFile OpenForReading(const std::string& name);
// Opened for writing at its end, nothing truncated: a descriptor's name such
// as /dev/stdout keeps what the shell's `>>` or earlier writes put there.
UniqueFile OpenForAppending(const std::string& name);
// Creates `name` for writing, failing (EEXIST) if anything has that name.
UniqueFile CreateNewFile(const std::string& name);

// Makes what was written to `file` reach the disk before it is renamed into
// place, so that a power cut leaves the old file or the new, not an empty
// one. False with errno set on failure.
bool SyncToDisk(std::FILE* file);

// Renames `from` to `to`, replacing a file `to` in one step; false with
// errno set on failure.
bool RenameReplacing(const std::string& from, const std::string& to);

} // namespace corvale
