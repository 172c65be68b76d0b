#include "shell/store_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace ostrel::shell {

namespace fs = std::filesystem;

namespace {

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

Status write_file_atomically(const fs::path& path, std::string_view content) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec)
        return std::unexpected("Cannot create " + path.parent_path().string() + ": " +
                               ec.message());

    std::random_device random;
    const fs::path temp =
        path.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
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
    if (name.empty() || relative.is_absolute()) {
        return std::unexpected("Store path " + std::string(name) +
                               " must be a relative path inside the application data folder");
    }
    for (const auto& part : relative) {
        if (part == "..") {
            return std::unexpected("Store path " + std::string(name) +
                                   " must be a relative path inside the application data folder");
        }
    }
    return data_dir / relative.lexically_normal();
}

Result<StoreFile> StoreFile::open(fs::path path) {
    StoreFile store;
    store.path_ = std::move(path);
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
