#pragma once
// Whether the user has let the application's page use the microphone. The
// web view keeps no such decision across runs, so the shell records it as a
// marker file in the web view's profile folder: the page's permission query
// answers "prompt" until the first grant and "granted" ever after.

#include <filesystem>
#include <optional>

namespace ostrel::shell {

class MicrophoneGrant {
public:
    // file: where the grant is kept; none keeps it for this run only.
    explicit MicrophoneGrant(std::optional<std::filesystem::path> file = std::nullopt);

    bool granted() const;
    // Records the grant. When the file cannot be written the grant holds for
    // this run and a log line says why it will not be remembered.
    void record();

private:
    std::optional<std::filesystem::path> file_;
    bool granted_ = false;
};

}  // namespace ostrel::shell
