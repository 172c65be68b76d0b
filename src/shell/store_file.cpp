#include "shell/store_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace ostrel::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempMarker = ".tmp-";
// Tries to create a temporary file of its own before a save gives up; only a
// clean-up that takes a new file in the instant before its writer claims it
// makes a writer try again.
constexpr int kCreateAttempts = 16;

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The temporary file beside path: "{name}.tmp-{pid}-{random}". The pid only
// tells a reader who wrote it; what protects the file is its writer's lock.
fs::path temp_file_for(const fs::path& path) {
    std::random_device random;
    const std::uint64_t number = (std::uint64_t{random()} << 32) | random();
    return path.string() + std::string(kTempMarker) + std::to_string(::getpid()) + "-" +
           std::to_string(number);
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

// Whether name is that of a temporary file of target's.
bool is_temp_file_of(std::string_view name, std::string_view target) {
    if (!name.starts_with(target)) return false;
    name.remove_prefix(target.size());
    if (!name.starts_with(kTempMarker)) return false;
    name.remove_prefix(kTempMarker.size());
    return digits_dash_digits(name);
}

bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name still leads to the open file fd (a clean-up may have
// removed it).
bool still_named(int fd, const fs::path& name) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(name.c_str(), &named) == 0 &&
           same_file(opened, named);
}

// Takes the writer's lock on its temporary file, waiting for a clean-up that
// may hold it for a moment.
bool claim(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX) == 0) return true;
        if (errno != EINTR) return false;
    }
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

// Removes the temporary file at file when no writer holds it: its writer
// ended during a save (the process killed, the machine stopped) and left a
// full copy of the store behind.
void remove_if_left_over(const fs::path& file) {
    struct stat named {};
    if (::lstat(file.c_str(), &named) != 0) return;
    // A writer makes only regular files: a link of this name is nobody's
    // save (what it points to is not touched), and anything else is left.
    if (S_ISLNK(named.st_mode)) {
        std::error_code removed;
        fs::remove(file, removed);
        return;
    }
    if (!S_ISREG(named.st_mode)) return;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    // A writer holds the lock from the file's creation until it is renamed;
    // a lock taken here keeps a writer that has just created it from
    // claiming it until it is gone, and that writer then makes another.
    // Where the file system has no locks, nothing is removed.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, file)) ::unlink(file.c_str());
    ::close(fd);
}

// Removes the temporary files of write_file_atomically for path that no
// writer holds, in whatever process, PID namespace or container it runs.
void remove_stale_temp_files(const fs::path& path) {
    const std::string target = path.filename().string();
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_temp_file_of(it->path().filename().string(), target))
            remove_if_left_over(it->path());
    }
}

// How many levels of arrays and objects value has (a scalar has one),
// counted without recursion.
std::size_t nesting_depth(const Json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        if (node->is_structured()) {
            for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
        }
    }
    return deepest;
}

// Whether text nests no value of an object deeper than kMaxValueDepth, read
// as a stream of parse events without building anything: a file nested a
// million levels deep is refused with a few bytes of memory, and no
// recursive copy, comparison or destruction ever meets such a value. Text
// that is not JSON passes; the parse after this says so.
class DepthCheck final : public nlohmann::json_sax<Json> {
public:
    bool too_deep() const { return too_deep_; }

    bool null() override { return leaf(); }
    bool boolean(bool) override { return leaf(); }
    bool number_integer(number_integer_t) override { return leaf(); }
    bool number_unsigned(number_unsigned_t) override { return leaf(); }
    bool number_float(number_float_t, const string_t&) override { return leaf(); }
    bool string(string_t&) override { return leaf(); }
    bool binary(binary_t&) override { return leaf(); }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // The file's object is level 1 and the values under its keys start at
    // level 2, so a value kMaxValueDepth deep ends at level kMaxValueDepth + 1.
    static constexpr std::size_t kMaxLevel = kMaxValueDepth + 1;

    bool leaf() { return level_ + 1 <= kMaxLevel || refuse(); }
    bool open() { return ++level_ <= kMaxLevel || refuse(); }
    bool close() {
        --level_;
        return true;
    }
    bool refuse() {
        too_deep_ = true;
        return false;
    }

    std::size_t level_ = 0;
    bool too_deep_ = false;
};

}  // namespace

Status write_file_atomically(const fs::path& path, std::string_view content) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec)
        return std::unexpected("Cannot create " + path.parent_path().string() + ": " +
                               ec.message());

    remove_stale_temp_files(path);
    // The temporary file is claimed (locked) by this writer from its creation
    // until it has been renamed over path: the clean-up of other processes
    // leaves a claimed file alone.
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < kCreateAttempts; ++attempt) {
        temp = temp_file_for(path);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(errno_text("Cannot create " + temp.string()));
        }
        // Where the file system has no locks, the clean-up cannot take the
        // file either.
        (void)claim(fd);
        // A clean-up took the new file in the instant before the claim.
        if (!still_named(fd, temp)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return std::unexpected("Cannot create a temporary file beside " + path.string());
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
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno_text("Cannot replace " + path.string());
    }
    // Removed while still claimed: no clean-up can be at it.
    if (!ok) ::unlink(temp.c_str());
    // The claim ends with the descriptor, after the rename.
    ::close(fd);
    if (!ok) return std::unexpected(error);
    return {};
}

Result<fs::path> store_file_path(const fs::path& data_dir, std::string_view name) {
    // The system calls would cut a name at a NUL byte: the file opened would
    // not be the one named.
    if (has_control_character(name)) {
        return std::unexpected(std::string("A store path must not contain control characters"));
    }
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
    const std::string cannot_read = "Cannot read the store " + store.path_.string();
    // Not blocking: a FIFO in the place of the file would wait for a writer
    // for good. Only a regular file is read.
    const int fd = ::open(store.path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return store;  // a new store
        // A socket cannot be opened at all.
        if (::stat(store.path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            return std::unexpected(cannot_read + ": it is not a regular file");
        }
        errno = error;
        return std::unexpected(errno_text(cannot_read));
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const bool folder = S_ISDIR(info.st_mode);
        ::close(fd);
        return std::unexpected(cannot_read +
                               (folder ? ": it is a folder" : ": it is not a regular file"));
    }
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const std::string error = errno_text(cannot_read);
            ::close(fd);
            return std::unexpected(error);
        }
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // The depth is checked before a value is built: an object's entries are
    // copied, recursively, each time it grows while it is built.
    DepthCheck depth;
    (void)Json::sax_parse(text, &depth);
    if (depth.too_deep()) {
        store.set_aside_ = "The store " + store.path_.string() + " nests a value more than " +
                           std::to_string(kMaxValueDepth) +
                           " levels deep; it starts empty and its next save replaces it";
        return store;
    }
    Json parsed = Json::parse(text, nullptr, false);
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

Status StoreFile::set(const std::string& key, const Json& value) {
    if (nesting_depth(value) > kMaxValueDepth) {
        return std::unexpected("Cannot store " + key + ": its value is nested more than " +
                               std::to_string(kMaxValueDepth) + " levels deep");
    }
    entries_[key] = value;
    dirty_ = true;
    return {};
}

bool StoreFile::erase(const std::string& key) {
    const bool found = entries_.erase(key) > 0;
    if (found) dirty_ = true;
    return found;
}

Status StoreFile::save() {
    // Compact: indentation would grow with the square of a value's depth.
    auto status =
        write_file_atomically(path_, entries_.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (status) dirty_ = false;
    return status;
}

}  // namespace ostrel::shell
