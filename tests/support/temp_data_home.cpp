/*
 * Creates a unique temporary folder and points XDG_DATA_HOME at it for the object's lifetime.
 * Destruction restores the earlier value, or unsets the variable, and deletes the folder. The file
 * helpers read and write whole files as bytes.
 */
#include "support/temp_data_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ostrel::testing {

TempDataHome::TempDataHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-data-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // Keeping an optional tells an unset variable apart from one set to an empty value when it is
    // restored.
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
}

TempDataHome::~TempDataHome() {
    if (saved_) {
        ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempDataHome::app_dir() const {
    return root_ / "com.harrowmint.ostrel";
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    // A missing file leaves the stream failed, so nothing is read and the result is empty.
    content << file.rdbuf();
    return content.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    // Missing parent folders are created first, and any existing file is truncated.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

}  // namespace ostrel::testing
