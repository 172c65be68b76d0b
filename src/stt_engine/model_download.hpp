#pragma once
// One-time download of a model file into the models folder, through a
// ".part" file, checked for size and (for the base model) SHA-256.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "main/app_handle.hpp"
#include "stt_engine/model_files.hpp"

namespace ostrel {

// Where model files are fetched from.
struct ModelRepository {
    // The file name is appended to this address; when empty, to the
    // repository of this run (see set_model_repository_base).
    std::optional<std::string> base_url;
    // Bounds the connection set-up, the wait for the answer and every pause
    // of the body.
    std::chrono::seconds io_timeout{30};
};

// Asked now and then while a download runs (at least once a second, also
// while no data arrives); true calls the download off.
using DownloadCancelled = std::function<bool()>;

// Calls off the downloads asked for before a cancel: the work takes a mark
// when it is asked for, and its download is called off once a cancel
// follows that mark.
class DownloadCancel {
public:
    using Mark = std::uint64_t;
    Mark mark() const { return cancels_.load(); }
    void cancel() { cancels_.fetch_add(1); }
    bool cancelled_since(Mark mark) const { return cancels_.load() != mark; }
    // The check for a download of work that took this mark.
    DownloadCancelled check(Mark mark) const {
        return [this, mark] { return cancelled_since(mark); };
    }

private:
    std::atomic<Mark> cancels_{0};
};

// The error of a download that was called off; the temporary file it created
// is gone.
inline constexpr const char* kDownloadCancelled = "Model download cancelled";

// Replaces the built-in model repository address for the rest of the run;
// a repository with its own base_url still takes precedence.
void set_model_repository_base(std::string base_url);

// The address model files are fetched from when a repository names none:
// the one set for this run, else the built-in one.
std::string model_repository_base();

// The path of a valid model file in the models folder: the one already
// there, or a newly downloaded one (blocking for the whole transfer).
// One download of a model writes its temporary file at a time, in this
// process or another: a second one waits until the first has ended, then
// takes its file or starts over. A temporary file that anyone else holds a
// lock on (a reader, a backup tool) is waited for the same way; a waiting
// download sends no requests, and its attempts are at least a pause apart.
// A download creates its temporary file new, deletes only that file and
// moves into place exactly the bytes it checked.
// Errors: "Cannot determine app data directory",
// "Failed to create models directory: {}", "Failed to download model: {}",
// "Model download failed with status: {}", "Failed to write model file: {}",
// "Model download interrupted: {}", "Model download looks truncated ({} bytes)",
// "Model download failed its integrity check", "Failed to finalize model file: {}",
// and "Model download cancelled" when cancelled answers true or the process
// is ending (see end_model_downloads).
Result<std::filesystem::path> download_model(ModelIndex index,
                                             const ModelRepository& repository = {},
                                             const DownloadCancelled& cancelled = {});

// The same for any file of the model table's shape: its name under the
// repository, and its digest when it has one.
Result<std::filesystem::path> download_model_file(const ModelFile& file,
                                                  const ModelRepository& repository,
                                                  const DownloadCancelled& cancelled = {});

// The process is ending: calls off every model download in flight and every
// later one, and waits up to limit until those in flight have ended (each
// removes its temporary file first). True when none is left.
bool end_model_downloads(std::chrono::milliseconds limit);

}  // namespace ostrel
