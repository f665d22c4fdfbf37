// SPDX-License-Identifier: MIT
// A scratch folder that disappears with the test, and image files in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace corvale::test {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
public:
    TempDir() {
        std::random_device entropy;
        path_ = std::filesystem::temp_directory_path() /
                ("corvale-test-" + std::to_string(entropy()) + std::to_string(entropy()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string PathOf(const std::string& name) const { return (path_ / name).string(); }

    std::string Write(const std::string& name, const Bytes& bytes) const {
        const std::string file = PathOf(name);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return file;
    }

    // Writes `utf8Name` (folders included), whatever characters it has, and
    // gives its whole path in UTF-8: on Windows through the wide-character
    // API, as a user's own files are named.
    std::string WriteUtf8(const std::string& utf8Name, const Bytes& bytes) const {
        const std::filesystem::path file =
            path_ / std::filesystem::path(std::u8string(utf8Name.begin(), utf8Name.end()));
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        const std::u8string whole = file.u8string();
        return std::string(whole.begin(), whole.end());
    }

private:
    std::filesystem::path path_;
};

// A file's bytes as they are, "" when there is none.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reproducible pseudo-random bytes.
inline Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(size);
    for (auto& value : bytes) {
        value = static_cast<std::uint8_t>(byte(generator));
    }
    return bytes;
}

// What a device must hold after receiving `file`: the file, then zeros up to
// a whole number of pages.
inline Bytes ZeroPaddedToPages(Bytes file, std::size_t pageSize) {
    file.resize((file.size() + pageSize - 1) / pageSize * pageSize, 0);
    return file;
}

} // namespace corvale::test
