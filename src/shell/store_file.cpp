#include "shell/store_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace ostrel::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempMarker = ".tmp-";
// A temporary file this old is left over whoever wrote it: a save takes a
// moment.
constexpr auto kLeftoverAge = std::chrono::minutes(10);

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The temporary file beside path: "{name}.tmp-{pid}-{random}".
fs::path temp_file_for(const fs::path& path) {
    std::random_device random;
    return path.string() + std::string(kTempMarker) + std::to_string(::getpid()) + "-" +
           std::to_string(random());
}

// "{pid}-{random}", the end of a temporary file's name.
bool digits_dash_digits(std::string_view text) {
    const auto dash = text.find('-');
    return dash != std::string_view::npos && all_digits(text.substr(0, dash)) &&
           all_digits(text.substr(dash + 1));
}

// Whether name has the form of a temporary file of some store:
// "{name}.tmp-{pid}-{random}".
bool is_temp_file_name(std::string_view name) {
    const auto marker = name.rfind(kTempMarker);
    return marker != 0 && marker != std::string_view::npos &&
           digits_dash_digits(name.substr(marker + kTempMarker.size()));
}

// The pid in the name of a temporary file of target's, or nothing when the
// name is another file's.
std::optional<std::string_view> temp_file_pid(std::string_view name, std::string_view target) {
    if (!name.starts_with(target)) return std::nullopt;
    name.remove_prefix(target.size());
    if (!name.starts_with(kTempMarker)) return std::nullopt;
    name.remove_prefix(kTempMarker.size());
    if (!digits_dash_digits(name)) return std::nullopt;
    return name.substr(0, name.find('-'));
}

// Where path really leads: every symbolic link on the way followed, also one
// whose target does not exist (yet), which a save would write through.
std::expected<fs::path, std::error_code> real_location(fs::path path) {
    constexpr int kMaxLinks = 40;
    for (int links = 0; links < kMaxLinks; ++links) {
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(path, ec);
        if (ec) return std::unexpected(ec);
        // Resolved up to the first part that does not exist; if that part is
        // a link, follow it by hand and resolve again.
        fs::path prefix;
        fs::path link;
        for (const auto& part : real) {
            prefix /= part;
            std::error_code missing;
            if (fs::is_symlink(fs::symlink_status(prefix, missing))) {
                link = prefix;
                break;
            }
        }
        if (link.empty()) return real;
        const fs::path target = fs::read_symlink(link, ec);
        if (ec) return std::unexpected(ec);
        path = target.is_absolute() ? target : link.parent_path() / target;
        if (link != real) path /= real.lexically_relative(link);
    }
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

std::string outside_data_folder(std::string_view name) {
    return "Store path " + std::string(name) +
           " must be a relative path inside the application data folder";
}

// Whether the process with this id runs (in this process's view).
bool process_runs(std::string_view pid_text) {
    pid_t pid = 0;
    const auto parsed = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (parsed.ec != std::errc() || pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Whether a writer holds the lock on the temporary file: write_file_atomically
// locks its file while it writes it.
bool locked_by_writer(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

// Removes the temporary files of write_file_atomically for path that a
// writer left behind (it ended during a write).
void remove_stale_temp_files(const fs::path& path) {
    // A save that was cut short (the process killed or the machine stopped
    // between creating the temporary file and renaming it) leaves a full copy
    // of the store behind. A file is left over when no writer holds its lock
    // and either the process named in it has ended or it is older than any
    // save takes. The age also covers processes that each run as the same
    // pid (in a PID namespace every run is pid 1), and a pid taken again by
    // another program.
    const std::string target = path.filename().string();
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const auto now = std::chrono::system_clock::now();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto pid = temp_file_pid(name, target);
        if (!pid) continue;
        // A link counts by its own time; what it points to is not touched.
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        const bool link = S_ISLNK(info.st_mode);
        if (!link && !S_ISREG(info.st_mode)) continue;
        const bool old = now - std::chrono::system_clock::from_time_t(info.st_mtime) > kLeftoverAge;
        if (!old && process_runs(*pid)) continue;
        if (!link && locked_by_writer(it->path())) continue;
        std::error_code removed;
        fs::remove(it->path(), removed);
    }
}

}  // namespace

Status write_file_atomically(const fs::path& path, std::string_view content) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec)
        return std::unexpected("Cannot create " + path.parent_path().string() + ": " +
                               ec.message());

    remove_stale_temp_files(path);
    const fs::path temp = temp_file_for(path);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(errno_text("Cannot create " + temp.string()));
    // Held while the file is written: other processes' clean-up leaves a
    // locked file alone. Where the file system has no locks, the pid in the
    // name still protects the file.
    (void)::flock(fd, LOCK_EX);
    // Whatever the umask, the file is the user's alone.
    bool ok = ::fchmod(fd, 0600) == 0;
    std::string_view rest = content;
    while (ok && !rest.empty()) {
        ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ok = false;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    std::string error;
    if (!ok) error = errno_text("Cannot write " + temp.string());
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        error = errno_text("Cannot flush " + temp.string());
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno_text("Cannot write " + temp.string());
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno_text("Cannot replace " + path.string());
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return std::unexpected(error);
    }
    return {};
}

Result<fs::path> store_file_path(const fs::path& data_dir, std::string_view name) {
    const fs::path relative(name);
    if (name.empty() || relative.is_absolute()) return std::unexpected(outside_data_folder(name));
    for (const auto& part : relative) {
        if (part == "..") return std::unexpected(outside_data_folder(name));
    }
    const fs::path normal = relative.lexically_normal();
    if (!normal.has_filename() || normal.filename() == ".") {
        return std::unexpected("Store path " + std::string(name) +
                               " must name a file, not a folder");
    }
    if (is_temp_file_name(normal.filename().string())) {
        return std::unexpected("Store path " + std::string(name) +
                               " has the form of a store's temporary file");
    }
    const fs::path path = data_dir / normal;
    // A symbolic link on the way (a folder or the file itself) may lead out
    // all the same: where the path really ends must lie in the real folder.
    const auto real_dir = real_location(data_dir);
    auto real_path = real_dir ? real_location(path) : real_dir;
    if (!real_path) {
        return std::unexpected("Cannot resolve the store path " + std::string(name) + ": " +
                               real_path.error().message());
    }
    const fs::path inside = real_path->lexically_relative(*real_dir);
    if (inside.empty() || inside == "." || *inside.begin() == "..") {
        return std::unexpected(outside_data_folder(name));
    }
    return path;
}

Result<StoreFile> StoreFile::open(fs::path path) {
    StoreFile store;
    store.path_ = std::move(path);
    remove_stale_temp_files(store.path_);
    std::error_code ec;
    if (fs::is_directory(store.path_, ec)) {
        return std::unexpected("Cannot read the store " + store.path_.string() +
                               ": it is a folder");
    }
    std::ifstream in(store.path_, std::ios::binary);
    if (!in) {
        if (!fs::exists(store.path_, ec) && !ec) return store;  // a new store
        return std::unexpected("Cannot read the store " + store.path_.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    Json parsed = Json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        store.set_aside_ = "The store " + store.path_.string() +
                           " is not a JSON object; it starts empty and its next save replaces it";
        return store;
    }
    store.entries_ = std::move(parsed);
    return store;
}

std::optional<Json> StoreFile::get(const std::string& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return *it;
}

void StoreFile::set(const std::string& key, Json value) {
    entries_[key] = std::move(value);
    dirty_ = true;
}

bool StoreFile::erase(const std::string& key) {
    const bool found = entries_.erase(key) > 0;
    if (found) dirty_ = true;
    return found;
}

Status StoreFile::save() {
    auto status =
        write_file_atomically(path_, entries_.dump(2, ' ', false, Json::error_handler_t::replace));
    if (status) dirty_ = false;
    return status;
}

}  // namespace ostrel::shell
