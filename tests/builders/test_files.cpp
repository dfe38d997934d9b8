// What the test helpers do alike everywhere; making folders and running programs is in
// test_files_posix.cpp and test_files_windows.cpp.
#include "builders/test_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace testd88 {

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool readFile(const std::string& path, Bytes& bytes) {
    // The path is UTF-8, on Windows too. A folder reads as no bytes, as fread gives on Linux.
    const std::filesystem::path file = std::filesystem::u8path(path);
    std::error_code ignored;
    if (std::filesystem::is_directory(file, ignored)) {
        bytes.clear();
        return true;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace testd88
