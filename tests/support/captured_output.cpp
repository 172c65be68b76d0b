/*
 * Redirects a standard descriptor into a fresh temporary file while the object lives, so a test
 * can read back what was written. The constructor keeps a duplicate of the descriptor and points
 * the descriptor at the file. text reads the whole file, and wait_for polls text. The destructor
 * puts the saved descriptor back and deletes the file.
 */
#include "support/captured_output.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/patience.hpp"

namespace ostrel::testing {

CapturedOutput::CapturedOutput(int fd) : fd_(fd) {
    std::string path = (std::filesystem::temp_directory_path() / "ostrel-captured-XXXXXX").string();
    const int file = ::mkstemp(path.data());
    if (file < 0) throw std::runtime_error("cannot create a capture file");
    // Flushing every C stream first sends output buffered before the capture to the old target
    // rather than into the file.
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    ::dup2(file, fd_);
    ::close(file);
    path_ = path;
}

CapturedOutput::~CapturedOutput() {
    // Flushing before restoring puts output still buffered in C streams into the capture file
    // rather than the original target.
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::string CapturedOutput::text() const {
    // Flushing first lets text see output that C streams still hold in their buffers.
    std::fflush(nullptr);
    std::ifstream file(path_, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return std::move(content).str();
}

bool CapturedOutput::wait_for(std::string_view needle, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + patient(timeout);
    for (;;) {
        if (text().find(needle) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace ostrel::testing
