/*
 * Keeps the grant as a flag that starts true when the marker file already exists; record writes
 * the file only on the first grant of a run.
 */
#include "shell/microphone_grant.hpp"

#include <fstream>
#include <system_error>

#include "main/log.hpp"

namespace ostrel::shell {

namespace fs = std::filesystem;

MicrophoneGrant::MicrophoneGrant(std::optional<fs::path> file) : file_(std::move(file)) {
    std::error_code ec;
    granted_ = file_ && fs::is_regular_file(*file_, ec);
}

bool MicrophoneGrant::granted() const {
    return granted_;
}

void MicrophoneGrant::record() {
    if (granted_) return;
    granted_ = true;
    if (!file_) return;
    std::error_code ec;
    fs::create_directories(file_->parent_path(), ec);
    std::ofstream out(*file_, std::ios::trunc);
    out << "granted\n";
    out.close();
    // Checked after close, so a failed open, write or flush all end in the log line.
    if (!out) {
        log_line("Could not remember the microphone permission in " + file_->string() +
                 ": the page will ask again at the next start");
    }
}

}  // namespace ostrel::shell
