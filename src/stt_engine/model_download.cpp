#include "stt_engine/model_download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "build_settings.hpp"
#include "stt_engine/http_status_text.hpp"

namespace ostrel {
namespace {

// The largest piece of the body taken in one read.
constexpr long kReadBufferBytes = 1048576;
// How often a download waiting for the temporary file to be free, or for its
// pause between attempts to end, looks again (and asks whether it is called
// off).
constexpr std::chrono::milliseconds kWaitPoll{100};
// The pause after an attempt that found the temporary file held, before the
// next request: one second, doubled after each further such attempt up to
// half a minute. A file that stays held costs no requests at all (the
// download waits until it is free); the pause bounds the requests of a file
// that is free each time the download looks but held again when it answers.
constexpr std::chrono::milliseconds kFirstRetryPause{1000};
constexpr std::chrono::milliseconds kLongestRetryPause{30000};
// Attempts at creating the temporary file while other downloads race for it.
constexpr int kClaimAttempts = 8;

std::mutex base_mutex;
std::optional<std::string> base_override;  // guarded by base_mutex

// The downloads in flight, so that the end of the process can call them off
// and wait until their temporary files are gone.
struct DownloadsInFlight {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t count = 0;  // guarded by mutex
    std::atomic<bool> ending{false};
};

DownloadsInFlight& downloads_in_flight() {
    // Never destroyed: a download may still be ending while the process ends.
    static auto* downloads = new DownloadsInFlight;
    return *downloads;
}

// Counts one download as in flight for its lifetime.
class InFlight {
public:
    InFlight() {
        std::lock_guard lock(downloads_in_flight().mutex);
        ++downloads_in_flight().count;
    }
    ~InFlight() {
        auto& downloads = downloads_in_flight();
        std::lock_guard lock(downloads.mutex);
        if (--downloads.count == 0) downloads.idle.notify_all();
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
};

bool download_called_off(const DownloadCancelled& cancelled) {
    return downloads_in_flight().ending.load() || (cancelled && cancelled());
}

std::string system_error_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

// The temporary file "<name>.part" belongs to the download that holds its
// lock: taken when the file is created and kept until it has been renamed
// into place or deleted. Another download of the same model, in this process
// or another, neither writes, deletes nor renames a file it does not hold.

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name still leads to the open file fd.
bool still_named(int fd, const std::filesystem::path& name) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(name.c_str(), &named) == 0 &&
           same_file(opened, named);
}

// Whether anyone holds a lock of either kind on the file at path: another
// download, or a reader or backup tool with a shared lock. The test takes the
// same exclusive lock as the claim, so a file this finds free is one the claim
// can take.
bool held_by_anyone(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Removes whatever has the temporary file's name: a leftover of an earlier
// download, or a link (never what it leads to). 0 when the name is free,
// EWOULDBLOCK when anyone holds a lock on the file, else the error.
int clear_temporary_name(const std::filesystem::path& part) {
    struct stat named {};
    if (::lstat(part.c_str(), &named) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISREG(named.st_mode)) {
        // A folder in its place is not removed: EISDIR.
        return ::unlink(part.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    }
    const int fd = ::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : errno;
    // The lock taken here keeps a download that has just created the file
    // from claiming it until it is gone; that download then makes another.
    // Where the file system has no locks, the leftover is simply replaced.
    int result = 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        result = EWOULDBLOCK;
    } else if (still_named(fd, part) && ::unlink(part.c_str()) != 0 && errno != ENOENT) {
        result = errno;
    }
    ::close(fd);
    return result;
}

// Creates the temporary file new (never through a link) and takes its lock.
// The error is EWOULDBLOCK when anyone holds a lock on that file.
std::expected<int, int> claim_temporary_file(const std::filesystem::path& part) {
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        if (const int error = clear_temporary_name(part); error != 0) {
            return std::unexpected(error);
        }
        const int fd =
            ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(errno);
        }
        // Someone (another download's clean-up, a reader) may have taken a
        // lock on the new file already. The lock is not waited for here,
        // where a call-off would go unheard: the download lets this answer go
        // and waits for the file to be free. The empty file stays as a
        // leftover that no download holds.
        int locked = 0;
        while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        // Where the file system has no locks, the file is simply used.
        if (locked != 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            return std::unexpected(EWOULDBLOCK);
        }
        if (still_named(fd, part)) return fd;
        // Another download's clean-up removed the file meanwhile: another
        // one is made.
        ::close(fd);
    }
    return std::unexpected(EEXIST);
}

// Waits until the model is in place, or until the temporary file is free (no
// lock of either kind on it) and the pause before the next attempt is over;
// false when this download is called off meanwhile.
bool wait_for_next_attempt(const std::filesystem::path& part,
                           const std::filesystem::path& final_path,
                           std::chrono::steady_clock::time_point not_before,
                           const DownloadCancelled& cancelled) {
    for (;;) {
        if (download_called_off(cancelled)) return false;
        if (is_valid_model_file(final_path)) return true;
        if (std::chrono::steady_clock::now() >= not_before && !held_by_anyone(part)) return true;
        std::this_thread::sleep_for(kWaitPoll);
    }
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// One transfer into the temporary file.
class Transfer {
public:
    Transfer(std::filesystem::path part_path, std::chrono::seconds io_timeout,
             const DownloadCancelled& cancelled)
        : part_path_(std::move(part_path)), io_timeout_(io_timeout), cancelled_(cancelled) {}
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() { close_file(); }

    void close_file() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool start_digest() {
        digest_.reset(EVP_MD_CTX_new());
        return digest_ && EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) == 1;
    }

    std::optional<std::string> finish_digest() {
        unsigned char bytes[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(digest_.get(), bytes, &length) != 1) return std::nullopt;
        return hex_digest(std::span<const unsigned char>(bytes, length));
    }

    // Brings the temporary file's data to the disk; false with the reason
    // when the system reports that it did not reach it. The file stays open
    // (and this download's) until it is moved or deleted.
    bool flush_file() {
        if (fd_ < 0 || ::fsync(fd_) == 0) return true;
        write_error_ = "Failed to write model file: " + system_error_text(errno);
        return false;
    }

    // Deletes the temporary file this download created, if its name still
    // leads to it.
    void delete_file() {
        if (fd_ < 0) return;
        if (still_named(fd_, part_path_)) ::unlink(part_path_.c_str());
        close_file();
    }

    // Renames the temporary file this download wrote and checked to
    // final_path; on failure the file stays where it is.
    std::error_code move_file(const std::filesystem::path& final_path) {
        std::error_code error;
        if (!still_named(fd_, part_path_)) {
            error = std::make_error_code(std::errc::no_such_file_or_directory);
        } else if (::rename(part_path_.c_str(), final_path.c_str()) != 0) {
            error = std::error_code(errno, std::system_category());
        }
        close_file();
        return error;
    }

    bool held_elsewhere() const { return held_elsewhere_; }
    bool got_final_head() const { return final_head_; }
    bool status_rejected() const { return status_rejected_; }
    const std::optional<std::string>& write_error() const { return write_error_; }
    const std::optional<std::string>& idle_error() const { return idle_error_; }
    bool called_off() const { return called_off_; }
    std::uintmax_t total() const { return total_; }

    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        return static_cast<Transfer*>(user)->header(std::string_view(data, size * count));
    }
    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        return static_cast<Transfer*>(user)->body(data, size * count);
    }
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Transfer*>(user)->check_idle();
    }

    CURL* curl = nullptr;

private:
    size_t header(std::string_view line) {
        last_data_ = std::chrono::steady_clock::now();
        if (line != "\r\n" && line != "\n") return line.size();
        // The blank line that ends trailers after the body ends no head.
        if (final_head_) return line.size();
        // The end of one response head. Only a success answer is the final
        // one whose body is the model; others are redirects being followed,
        // interim answers, or a failure the body callback turns down.
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        if (code < 200 || code > 299) return line.size();
        final_head_ = true;
        auto claimed = claim_temporary_file(part_path_);
        if (!claimed) {
            if (claimed.error() == EWOULDBLOCK) {
                // Another download of this model is writing it: this one
                // stops here and waits for that one's end.
                held_elsewhere_ = true;
            } else {
                write_error_ = "Failed to write model file: " + system_error_text(claimed.error());
            }
            return 0;
        }
        fd_ = *claimed;
        return line.size();
    }

    size_t body(const char* data, size_t size) {
        last_data_ = std::chrono::steady_clock::now();
        if (!final_head_) {
            // The body of an answer outside 200 to 299: nothing is written.
            status_rejected_ = true;
            return 0;
        }
        if (EVP_DigestUpdate(digest_.get(), data, size) != 1) {
            write_error_ = "Failed to write model file: the digest could not be updated";
            return 0;
        }
        size_t written = 0;
        while (written < size) {
            ssize_t result = ::write(fd_, data + written, size - written);
            if (result < 0 && errno == EINTR) continue;
            if (result <= 0) {
                write_error_ = "Failed to write model file: " +
                               (result < 0 ? system_error_text(errno)
                                           : std::string("failed to write whole buffer"));
                return 0;
            }
            written += static_cast<size_t>(result);
        }
        total_ += size;
        return size;
    }

    int check_idle() {
        if (download_called_off(cancelled_)) {
            called_off_ = true;
            return 1;
        }
        if (std::chrono::steady_clock::now() - last_data_ < io_timeout_) return 0;
        idle_error_ =
            "Operation timed out after " + std::to_string(io_timeout_.count()) + " s without data";
        return 1;
    }

    std::filesystem::path part_path_;
    std::chrono::seconds io_timeout_;
    const DownloadCancelled& cancelled_;
    bool called_off_ = false;
    std::chrono::steady_clock::time_point last_data_ = std::chrono::steady_clock::now();
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest_;
    int fd_ = -1;
    bool held_elsewhere_ = false;
    bool final_head_ = false;
    bool status_rejected_ = false;
    std::optional<std::string> write_error_;
    std::optional<std::string> idle_error_;
    std::uintmax_t total_ = 0;
};

}  // namespace

void set_model_repository_base(std::string base_url) {
    std::lock_guard lock(base_mutex);
    base_override = std::move(base_url);
}

std::string model_repository_base() {
    std::lock_guard lock(base_mutex);
    return base_override.value_or(build_settings::model_base_url);
}

Result<std::filesystem::path> download_model(ModelIndex index, const ModelRepository& repository,
                                             const DownloadCancelled& cancelled) {
    return download_model_file(model_file(index), repository, cancelled);
}

bool end_model_downloads(std::chrono::milliseconds limit) {
    auto& downloads = downloads_in_flight();
    downloads.ending.store(true);
    std::unique_lock lock(downloads.mutex);
    return downloads.idle.wait_for(lock, limit, [&] { return downloads.count == 0; });
}

namespace {

// One attempt at fetching the file into its temporary file and moving it into
// place; nothing when another download of the same model holds the
// temporary file.
std::optional<Result<std::filesystem::path>> fetch_model_file(
    const ModelFile& file, const ModelRepository& repository, const DownloadCancelled& cancelled,
    const std::filesystem::path& final_path, const std::filesystem::path& part_path) {
    const std::string name(file.file_name);
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        return std::unexpected(std::string("Failed to download model: ") +
                               "the HTTP client could not be created");
    }
    Transfer transfer(part_path, repository.io_timeout, cancelled);
    if (!transfer.start_digest()) {
        return std::unexpected(std::string("Failed to download model: ") +
                               "the digest could not be started");
    }
    transfer.curl = curl.get();

    const std::string url = repository.base_url.value_or(model_repository_base()) + name;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const long timeout = static_cast<long>(repository.io_timeout.count());
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, kReadBufferBytes);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);

    const CURLcode result = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);

    if (transfer.called_off()) {
        transfer.delete_file();
        return std::unexpected(std::string(kDownloadCancelled));
    }
    if (transfer.held_elsewhere()) return std::nullopt;
    if (transfer.write_error()) {
        transfer.delete_file();
        return std::unexpected(*transfer.write_error());
    }
    if (transfer.status_rejected() || (result == CURLE_OK && !transfer.got_final_head())) {
        return std::unexpected("Model download failed with status: " + http_status_text(status));
    }
    if (result != CURLE_OK) {
        std::string description = transfer.idle_error().value_or(
            error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(result));
        if (!transfer.got_final_head()) {
            return std::unexpected("Failed to download model: " + description);
        }
        transfer.delete_file();
        return std::unexpected("Model download interrupted: " + description);
    }

    const auto digest = transfer.finish_digest();
    if (!transfer.flush_file()) {
        transfer.delete_file();
        return std::unexpected(*transfer.write_error());
    }
    if (transfer.total() < kMinModelBytes) {
        transfer.delete_file();
        return std::unexpected("Model download looks truncated (" +
                               std::to_string(transfer.total()) + " bytes)");
    }
    if (file.expected_digest && digest != *file.expected_digest) {
        transfer.delete_file();
        return std::unexpected(std::string("Model download failed its integrity check"));
    }
    // What is moved is this download's own file, whose every byte went
    // through the digest.
    if (const auto error = transfer.move_file(final_path)) {
        return std::unexpected(finalize_error(error));
    }
    return final_path;
}

}  // namespace

Result<std::filesystem::path> download_model_file(const ModelFile& file,
                                                  const ModelRepository& repository,
                                                  const DownloadCancelled& cancelled) {
    const InFlight in_flight;
    auto dir = models_dir();
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return std::unexpected("Failed to create models directory: " + ec.message());

    const std::string name(file.file_name);
    const auto final_path = *dir / name;
    const auto part_path = *dir / (name + ".part");
    auto pause = kFirstRetryPause;
    for (;;) {
        if (is_valid_model_file(final_path)) return final_path;
        if (download_called_off(cancelled)) return std::unexpected(std::string(kDownloadCancelled));
        auto fetched = fetch_model_file(file, repository, cancelled, final_path, part_path);
        if (fetched) return std::move(*fetched);
        // The temporary file was held: by another download of this model,
        // whose file is taken once it has ended, or by anyone else. The
        // download starts over once the file is free and a pause has passed.
        const auto not_before = std::chrono::steady_clock::now() + pause;
        pause = std::min(pause * 2, kLongestRetryPause);
        if (!wait_for_next_attempt(part_path, final_path, not_before, cancelled)) {
            return std::unexpected(std::string(kDownloadCancelled));
        }
    }
}

}  // namespace ostrel
