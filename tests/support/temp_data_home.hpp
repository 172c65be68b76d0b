#pragma once
// Points the application data folder at a fresh temporary folder for one test.

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::testing {

class TempDataHome {
public:
    TempDataHome();
    ~TempDataHome();
    TempDataHome(const TempDataHome&) = delete;
    TempDataHome& operator=(const TempDataHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // root / com.harrowmint.ostrel
    std::filesystem::path app_dir() const;
    std::filesystem::path log_dir() const { return app_dir() / "logs"; }

private:
    std::filesystem::path root_;
    std::optional<std::string> saved_;
};

// Reads a whole file as bytes; empty when missing.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace ostrel::testing
