#include "image/Files.h"

namespace corvale {

// File names are bytes here; UTF-8 or not, they are passed on unchanged.
std::filesystem::path PathFromUtf8(const std::string& name) {
    return std::filesystem::path(name);
}

FileHandle OpenForReading(const std::string& name) {
    return FileHandle(std::fopen(name.c_str(), "rb"));
}

FileHandle OpenForWriting(const std::string& name) {
    return FileHandle(std::fopen(name.c_str(), "wb"));
}

} // namespace corvale
