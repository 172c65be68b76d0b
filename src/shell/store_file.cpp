#include "shell/store_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace ostrel::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempMarker = ".tmp-";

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

// The pid in the name of a temporary file of path's, or nothing when the
// name is another file's.
std::optional<std::string_view> temp_file_pid(std::string_view name, std::string_view target) {
    if (!name.starts_with(target)) return std::nullopt;
    name.remove_prefix(target.size());
    if (!name.starts_with(kTempMarker)) return std::nullopt;
    name.remove_prefix(kTempMarker.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    if (!all_digits(name.substr(0, dash)) || !all_digits(name.substr(dash + 1))) {
        return std::nullopt;
    }
    return name.substr(0, dash);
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

// Removes the temporary files of write_file_atomically for path that another
// process left behind (it ended during a write).
void remove_stale_temp_files(const fs::path& path) {
    // A save that was cut short (the process killed or the machine stopped
    // between creating the temporary file and renaming it) leaves a full copy
    // of the store behind. Files of this process may belong to a save under
    // way on another thread; any other process's are left over.
    const std::string own_pid = std::to_string(::getpid());
    const std::string target = path.filename().string();
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto pid = temp_file_pid(name, target);
        if (!pid || *pid == own_pid) continue;
        std::error_code removed;
        if (it->is_symlink(removed) || it->is_regular_file(removed)) {
            fs::remove(it->path(), removed);
        }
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
    const fs::path path = data_dir / relative.lexically_normal();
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
    std::ifstream in(store.path_, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!fs::exists(store.path_, ec) && !ec) return store;  // a new store
        return std::unexpected("Cannot read the store " + store.path_.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    Json parsed = Json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::unexpected("The store " + store.path_.string() + " is not a JSON object");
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
