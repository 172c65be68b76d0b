// Model download against a real HTTP server on the loopback interface.

#include "stt_engine/model_download.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "build_settings.hpp"
#include "support/child_process.hpp"
#include "support/http_test_server.hpp"
#include "support/patience.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::ScriptedResponse;

constexpr std::size_t kTenMebibytes = 10485760;
constexpr std::size_t kMebibyte = 1048576;

// A body of the given size with varying bytes, so a misplaced piece shows.
std::string body_of(std::size_t size, char salt = 0) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>((i * 131 + i / 4096 + static_cast<std::size_t>(salt)) & 0xff);
    }
    return body;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return hex_digest(std::span<const unsigned char>(digest, length));
}

ScriptedResponse model_response(std::string body) {
    ScriptedResponse response;
    response.headers = {{"Content-Type", "application/octet-stream"}};
    response.body = std::move(body);
    return response;
}

class ModelDownload : public ::testing::Test {
protected:
    ModelRepository repository(std::chrono::seconds timeout = std::chrono::seconds(30)) const {
        return ModelRepository{server_.base_url() + "/ggerganov/models/", timeout};
    }
    fs::path dir() const { return home_.app_dir() / "models"; }
    fs::path final_path(const char* name = "ggml-tiny.en.bin") const { return dir() / name; }
    fs::path part_path(const char* name = "ggml-tiny.en.bin") const {
        return dir() / (std::string(name) + ".part");
    }

    testing::TempDataHome home_;
    HttpTestServer server_;
};

TEST_F(ModelDownload, StoresTheWholeBodyUnderTheFinalName) {
    const std::string body = body_of(kTenMebibytes + 12345);
    server_.enqueue(model_response(body));
    auto path = download_model(ModelIndex::Tiny, repository());
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, final_path());
    EXPECT_TRUE(testing::read_file(*path) == body);
    EXPECT_FALSE(fs::exists(part_path()));

    ASSERT_EQ(server_.request_count(), 1u);
    const auto request = server_.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/ggerganov/models/ggml-tiny.en.bin");
    EXPECT_FALSE(request.header("User-Agent").has_value());
}

TEST_F(ModelDownload, ChecksTheDigestOfAFileThatHasOne) {
    const std::string body = body_of(kTenMebibytes, 7);
    const std::string digest = sha256_hex(body);
    const ModelFile file{"ggml-base.en.bin", digest};
    server_.enqueue(model_response(body));
    auto path = download_model_file(file, repository());
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, final_path("ggml-base.en.bin"));
    EXPECT_EQ(fs::file_size(*path), kTenMebibytes);

    // The same name with another expected digest is refused.
    fs::remove(*path);
    const std::string other = sha256_hex(body + "x");
    server_.enqueue(model_response(body));
    auto refused = download_model_file(ModelFile{"ggml-base.en.bin", other}, repository());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Model download failed its integrity check");
}

TEST_F(ModelDownload, TheBaseModelMustMatchThePublishedDigest) {
    // An older, valid-looking copy is not replaced by a body that fails the check.
    server_.enqueue(model_response(body_of(kTenMebibytes + 1)));
    fs::create_directories(dir());
    testing::write_file(final_path("ggml-base.en.bin"), "older copy");
    auto path = download_model(ModelIndex::Base, repository());
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(), "Model download failed its integrity check");
    EXPECT_FALSE(fs::exists(part_path("ggml-base.en.bin")));
    EXPECT_EQ(testing::read_file(final_path("ggml-base.en.bin")), "older copy");
    EXPECT_EQ(server_.requests().front().target, "/ggerganov/models/ggml-base.en.bin");
}

TEST_F(ModelDownload, SmallAndTinyModelsHaveNoDigestToCompare) {
    server_.enqueue(model_response(body_of(kTenMebibytes)));
    auto path = download_model(ModelIndex::Small, repository());
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, final_path("ggml-small.en.bin"));
}

TEST_F(ModelDownload, AnErrorStatusWritesNothing) {
    // A leftover from an earlier attempt stays as it was.
    fs::create_directories(dir());
    testing::write_file(part_path(), "leftover");
    server_.enqueue(ScriptedResponse::text(404, "Entry not found"));
    auto path = download_model(ModelIndex::Tiny, repository());
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(), "Model download failed with status: 404 Not Found");
    EXPECT_EQ(testing::read_file(part_path()), "leftover");
    EXPECT_FALSE(fs::exists(final_path()));
}

TEST_F(ModelDownload, StatusTextsUseTheStandardReasonPhrase) {
    struct Case {
        int status;
        const char* text;
    };
    for (const Case& c : {Case{500, "500 Internal Server Error"}, Case{403, "403 Forbidden"},
                          Case{599, "599 <unknown status code>"},
                          Case{300, "300 Multiple Choices"},  // a redirect without a target
                          Case{204, "204 No Content"}}) {
        ScriptedResponse response = ScriptedResponse::text(c.status, c.status == 204 ? "" : "no");
        response.reason = "Whatever The Server Says";
        server_.enqueue(response);
        auto path = download_model(ModelIndex::Tiny, repository());
        ASSERT_FALSE(path.has_value());
        if (c.status == 204) {
            // A success without a body is simply too short.
            EXPECT_EQ(path.error(), "Model download looks truncated (0 bytes)");
        } else {
            EXPECT_EQ(path.error(), std::string("Model download failed with status: ") + c.text);
        }
        EXPECT_FALSE(fs::exists(part_path()));
    }
}

TEST_F(ModelDownload, ABodyOneByteShortOfTenMebibytesIsTruncated) {
    fs::create_directories(dir());
    testing::write_file(part_path(), "leftover");
    server_.enqueue(model_response(body_of(kTenMebibytes - 1)));
    auto path = download_model(ModelIndex::Tiny, repository());
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(), "Model download looks truncated (10485759 bytes)");
    EXPECT_FALSE(fs::exists(part_path()));
    EXPECT_FALSE(fs::exists(final_path()));
}

TEST_F(ModelDownload, AConnectionCutMidBodyIsAnInterruption) {
    ScriptedResponse response = model_response(body_of(kTenMebibytes * 2));
    response.mode = ScriptedResponse::Mode::CutMidBody;
    response.cut_after = 3 * 1048576 + 17;
    server_.enqueue(response);
    auto path = download_model(ModelIndex::Tiny, repository());
    ASSERT_FALSE(path.has_value());
    EXPECT_TRUE(path.error().starts_with("Model download interrupted: ")) << path.error();
    EXPECT_GT(path.error().size(), std::string("Model download interrupted: ").size());
    EXPECT_FALSE(fs::exists(part_path()));
    EXPECT_FALSE(fs::exists(final_path()));
}

TEST_F(ModelDownload, ABodyThatStallsPastTheBoundIsAnInterruption) {
    ScriptedResponse response = model_response(body_of(kTenMebibytes + 1));
    response.chunk_bytes = 1048576;
    response.chunk_delay = std::chrono::seconds(20);
    server_.enqueue(response);
    auto path = download_model(ModelIndex::Tiny, repository(std::chrono::seconds(1)));
    ASSERT_FALSE(path.has_value());
    EXPECT_TRUE(path.error().starts_with("Model download interrupted: ")) << path.error();
    EXPECT_FALSE(fs::exists(part_path()));
}

TEST_F(ModelDownload, AServerThatNeverAnswersFailsTheRequest) {
    ScriptedResponse response;
    response.mode = ScriptedResponse::Mode::NeverAnswer;
    server_.enqueue(response);
    auto path = download_model(ModelIndex::Tiny, repository(std::chrono::seconds(1)));
    ASSERT_FALSE(path.has_value());
    EXPECT_TRUE(path.error().starts_with("Failed to download model: ")) << path.error();
    EXPECT_FALSE(fs::exists(part_path()));
    EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(ModelDownload, NoServerFailsTheRequest) {
    const std::string base = server_.base_url() + "/";
    server_.stop();
    auto path = download_model(ModelIndex::Tiny, ModelRepository{base, std::chrono::seconds(5)});
    ASSERT_FALSE(path.has_value());
    EXPECT_TRUE(path.error().starts_with("Failed to download model: ")) << path.error();
    EXPECT_FALSE(fs::exists(part_path()));
}

TEST_F(ModelDownload, ARepositoryWithoutAnAddressUsesTheOneSetForTheRun) {
    EXPECT_EQ(model_repository_base(), build_settings::model_base_url);
    set_model_repository_base(server_.base_url() + "/run/");
    const std::string body = body_of(kTenMebibytes, 5);
    server_.enqueue(model_response(body));
    auto path =
        download_model(ModelIndex::Tiny, ModelRepository{std::nullopt, std::chrono::seconds(5)});
    set_model_repository_base(build_settings::model_base_url);
    ASSERT_TRUE(path.has_value()) << path.error();
    ASSERT_EQ(server_.request_count(), 1u);
    EXPECT_EQ(server_.requests().front().target, "/run/ggml-tiny.en.bin");
    EXPECT_EQ(model_repository_base(), build_settings::model_base_url);
}

TEST_F(ModelDownload, FollowsRedirects) {
    const std::string body = body_of(kTenMebibytes + 3, 3);
    ScriptedResponse first = ScriptedResponse::text(302, "moved");
    first.reason = "Found";
    first.headers.push_back({"Location", "/cdn/blob/abc123"});
    ScriptedResponse second = ScriptedResponse::text(301, "moved again");
    second.headers.push_back({"Location", server_.base_url() + "/cdn/final/ggml-tiny.en.bin"});
    server_.enqueue(first);
    server_.enqueue(second);
    server_.enqueue(model_response(body));
    auto path = download_model(ModelIndex::Tiny, repository());
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_TRUE(testing::read_file(*path) == body);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].target, "/cdn/blob/abc123");
    EXPECT_EQ(requests[2].target, "/cdn/final/ggml-tiny.en.bin");
}

TEST_F(ModelDownload, AValidFileInPlaceIsAnsweredWithoutARequest) {
    fs::create_directories(dir());
    testing::write_file(final_path("ggml-base.en.bin"), body_of(kTenMebibytes));
    auto path = download_model(ModelIndex::Base, repository());
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, final_path("ggml-base.en.bin"));
    EXPECT_EQ(server_.connection_count(), 0u);
}

TEST_F(ModelDownload, ATooSmallFileInPlaceIsReplaced) {
    fs::create_directories(dir());
    testing::write_file(final_path(), "too small");
    testing::write_file(part_path(), std::string(kTenMebibytes * 2, 'x'));  // an old leftover
    const std::string body = body_of(kTenMebibytes, 9);
    server_.enqueue(model_response(body));
    auto path = download_model(ModelIndex::Tiny, repository());
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_TRUE(testing::read_file(*path) == body);
    EXPECT_FALSE(fs::exists(part_path()));
}

TEST_F(ModelDownload, AFailedMoveLeavesTheCompleteTemporaryFile) {
    // A non-empty folder holds the final name.
    testing::write_file(final_path() / "occupant", "x");
    const std::string body = body_of(kTenMebibytes);
    server_.enqueue(model_response(body));
    auto path = download_model(ModelIndex::Tiny, repository());
    ASSERT_FALSE(path.has_value());
    EXPECT_TRUE(path.error().starts_with("Failed to finalize model file: ")) << path.error();
    EXPECT_TRUE(testing::read_file(part_path()) == body);
}

TEST_F(ModelDownload, AnUncreatableTemporaryFileIsAWriteFailure) {
    fs::create_directories(part_path());  // a folder where the file would go
    server_.enqueue(model_response(body_of(kTenMebibytes)));
    auto path = download_model(ModelIndex::Tiny, repository());
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(), "Failed to write model file: Is a directory");
    EXPECT_TRUE(fs::is_directory(part_path()));
    EXPECT_FALSE(fs::exists(final_path()));
}

TEST_F(ModelDownload, AFailingWriteRemovesTheTemporaryFile) {
    // Files of this process may not grow beyond 1 MiB during the download.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 1048576;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    server_.enqueue(model_response(body_of(kTenMebibytes)));
    auto path = download_model(ModelIndex::Tiny, repository());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(), "Failed to write model file: File too large");
    EXPECT_FALSE(fs::exists(part_path()));
    EXPECT_FALSE(fs::exists(final_path()));
}

TEST_F(ModelDownload, AModelsFolderThatCannotBeMadeStopsEarly) {
    testing::write_file(home_.app_dir(), "a file where the folder belongs");
    auto path = download_model(ModelIndex::Tiny, repository());
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(), "Failed to create models directory: Not a directory");
    EXPECT_EQ(server_.connection_count(), 0u);
}

// The first byte of a file, or nothing.
std::optional<char> first_byte(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char byte = 0;
    if (!in.get(byte)) return std::nullopt;
    return byte;
}

std::uintmax_t size_or_zero(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// Two downloads of one model at once, as the pipeline's and the speech
// service's can be. The first is writing the model (its answer held after
// 2 MiB) when the second gets the head of its own answer; then one of them
// is called off, or the second's body falls short. Neither removes or
// damages the other's file: the model in place is the repository's, checked.
enum class ThenOneOfTwo { CallOffTheSecond, TheSecondFallsShort, CallOffTheFirst };

class TwoDownloads : public ModelDownload, public ::testing::WithParamInterface<ThenOneOfTwo> {};

TEST_P(TwoDownloads, OfOneModelKeepApart) {
    using Then = ThenOneOfTwo;
    const std::string body = body_of(kTenMebibytes + 4321, 11);
    const std::string digest = sha256_hex(body);
    const ModelFile file{"ggml-base.en.bin", digest};
    const fs::path part = part_path("ggml-base.en.bin");
    const fs::path model = final_path("ggml-base.en.bin");

    std::promise<void> go_on;
    ScriptedResponse first = model_response(body);
    first.resume = go_on.get_future().share();
    first.hold_after = 2 * kMebibyte;
    server_.enqueue(first);
    ScriptedResponse second;
    if (GetParam() == Then::TheSecondFallsShort) {
        second = model_response(body_of(kTenMebibytes - 1, 99));
        second.keep_alive = false;
    } else {
        // Other bytes, sent slowly: where they land shows.
        second = model_response(std::string(kTenMebibytes + 65536, 'z'));
        second.chunk_bytes = 65536;
        second.chunk_delay = 10ms;
    }
    server_.enqueue(second);
    server_.enqueue(model_response(body));  // for a download that starts over

    const ModelRepository repo = repository();
    std::atomic<bool> call_off_first{false};
    std::atomic<bool> call_off_second{false};
    const auto start = [&](std::atomic<bool>& call_off) {
        return std::async(std::launch::async, [&] {
            return download_model_file(file, repo, [&] { return call_off.load(); });
        });
    };
    std::future<Result<fs::path>> first_download;
    std::future<Result<fs::path>> second_download;
    // Whatever happens, nothing is left waiting when the test ends.
    struct Release {
        std::promise<void>& go_on;
        bool released = false;
        void operator()() {
            if (!released) go_on.set_value();
            released = true;
        }
    } release{go_on};
    struct EndAll {
        std::atomic<bool>& first;
        std::atomic<bool>& second;
        Release& release;
        ~EndAll() {
            first = true;
            second = true;
            release();
        }
    } end_all{call_off_first, call_off_second, release};

    first_download = start(call_off_first);
    ASSERT_TRUE(testing::wait_until([&] { return size_or_zero(part) >= 2 * kMebibyte; }, 30s));
    second_download = start(call_off_second);
    // The second has the head of its answer: it writes into the same file,
    // or it has left its answer to wait.
    ASSERT_TRUE(testing::wait_until(
        [&] {
            return first_byte(part) == 'z' ||
                   (server_.request_count() >= 2 && server_.open_connection_count() <= 1);
        },
        30s));

    switch (GetParam()) {
        case Then::CallOffTheSecond:
        case Then::CallOffTheFirst: {
            // One of the two is called off; the other, never called off,
            // ends with the checked model.
            const bool second_called_off = GetParam() == Then::CallOffTheSecond;
            (second_called_off ? call_off_second : call_off_first) = true;
            const auto called_off = (second_called_off ? second_download : first_download).get();
            ASSERT_FALSE(called_off.has_value());
            EXPECT_EQ(called_off.error(), "Model download cancelled");
            release();
            const auto kept = (second_called_off ? first_download : second_download).get();
            ASSERT_TRUE(kept.has_value()) << kept.error();
            EXPECT_EQ(*kept, model);
            if (second_called_off) {
                EXPECT_EQ(server_.request_count(), 2u);
            }
            break;
        }
        case Then::TheSecondFallsShort: {
            release();
            for (auto* download : {&first_download, &second_download}) {
                const auto result = download->get();
                ASSERT_TRUE(result.has_value()) << result.error();
                EXPECT_EQ(*result, model);
            }
            EXPECT_EQ(server_.request_count(), 2u);
            break;
        }
    }
    EXPECT_EQ(sha256_hex(testing::read_file(model)), digest);
    EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
}

std::string then_name(const ::testing::TestParamInfo<ThenOneOfTwo>& param) {
    switch (param.param) {
        case ThenOneOfTwo::CallOffTheSecond:
            return "CallOffTheSecond";
        case ThenOneOfTwo::TheSecondFallsShort:
            return "TheSecondFallsShort";
        case ThenOneOfTwo::CallOffTheFirst:
            return "CallOffTheFirst";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(ThenOne, TwoDownloads,
                         ::testing::Values(ThenOneOfTwo::CallOffTheSecond,
                                           ThenOneOfTwo::TheSecondFallsShort,
                                           ThenOneOfTwo::CallOffTheFirst),
                         then_name);

// A temporary file's name that is a link is replaced, never written through:
// what it leads to, outside the data folder, stays as it was.
TEST_F(ModelDownload, ATemporaryFileNameThatIsALinkIsNotFollowed) {
    const fs::path outside = home_.root() / "elsewhere" / "notes.txt";
    for (const bool target_exists : {true, false}) {
        SCOPED_TRACE(target_exists ? "a link to a file" : "a link to no file");
        fs::remove_all(dir());
        fs::remove_all(outside.parent_path());
        fs::create_directories(dir());
        fs::create_directories(outside.parent_path());
        if (target_exists) testing::write_file(outside, "the user's notes");
        fs::create_symlink(outside, part_path());
        const std::string body = body_of(kTenMebibytes, 13);
        server_.enqueue(model_response(body));
        auto path = download_model(ModelIndex::Tiny, repository());
        ASSERT_TRUE(path.has_value()) << path.error();
        EXPECT_FALSE(fs::is_symlink(*path));
        EXPECT_EQ(sha256_hex(testing::read_file(*path)), sha256_hex(body));
        EXPECT_FALSE(fs::exists(fs::symlink_status(part_path())));
        if (target_exists) {
            EXPECT_TRUE(testing::read_file(outside) == "the user's notes");
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
        }
    }
}

// A temporary file that another download holds, as one of another process
// does, is neither written nor removed: the download waits for that one to
// end and then takes the model it moved into place.
TEST_F(ModelDownload, WaitsForADownloadThatHoldsTheTemporaryFile) {
    fs::create_directories(dir());
    const std::string theirs = body_of(kTenMebibytes, 21);
    std::future<Result<fs::path>> mine;
    // The other download's temporary file, created and locked; given up
    // whatever happens, so that nothing is left waiting.
    struct Holder {
        int fd;
        ~Holder() {
            if (fd >= 0) ::close(fd);
        }
    } other{::open(part_path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
    ASSERT_GE(other.fd, 0);
    ASSERT_EQ(::flock(other.fd, LOCK_EX), 0);
    const auto write_theirs = [&](std::size_t from, std::size_t to) {
        return ::pwrite(other.fd, theirs.data() + from, to - from, static_cast<off_t>(from)) ==
               static_cast<ssize_t>(to - from);
    };
    ASSERT_TRUE(write_theirs(0, kMebibyte));

    server_.enqueue(model_response(body_of(kTenMebibytes, 22)));
    mine = std::async(std::launch::async,
                      [&] { return download_model(ModelIndex::Tiny, repository()); });
    // This download has had its answer and let it go, or has ended.
    ASSERT_TRUE(testing::wait_until(
        [&] { return server_.request_count() >= 1 && server_.open_connection_count() == 0; }, 30s));
    EXPECT_TRUE(testing::read_file(part_path()) == theirs.substr(0, kMebibyte));
    EXPECT_EQ(mine.wait_for(0s), std::future_status::timeout);

    // The other download completes and moves its file into place.
    ASSERT_TRUE(write_theirs(kMebibyte, theirs.size()));
    ASSERT_EQ(::rename(part_path().c_str(), final_path().c_str()), 0);
    ::close(other.fd);
    other.fd = -1;
    const auto path = mine.get();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, final_path());
    EXPECT_EQ(sha256_hex(testing::read_file(*path)), sha256_hex(theirs));
    EXPECT_EQ(server_.request_count(), 1u);
}

// Whether anyone holds a lock of either kind on the file at path.
bool locked_by_anyone(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Who holds a leftover temporary file while a download of its model runs:
// this process with a lock on a descriptor of its own, as another download
// does, or another process with a shared lock, as a reader or a backup tool
// may (`flock -s`).
enum class PartHolder { SharedLockHere, ExclusiveLockHere, SharedLockOfAnotherProcess };

struct HeldPartCase {
    PartHolder holder;
    bool call_off;  // the download is called off while it waits; else the hold ends
};

// A lock on the file at path until released (or destroyed).
class PartHold {
public:
    PartHold(PartHolder holder, const fs::path& path) {
        if (holder == PartHolder::SharedLockOfAnotherProcess) {
            // One process that holds the lock itself: the shell takes it on
            // descriptor 9 and becomes the sleeper that keeps it.
            child_ = testing::ChildProcess::start(
                {"sh", "-c", "exec 9<\"$1\" && flock -s 9 && exec sleep 600", "sh", path.string()});
        } else {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ >= 0 &&
                ::flock(fd_, holder == PartHolder::SharedLockHere ? LOCK_SH : LOCK_EX) != 0) {
                release();
            }
        }
    }
    ~PartHold() { release(); }
    PartHold(const PartHold&) = delete;
    PartHold& operator=(const PartHold&) = delete;

    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (child_) child_->stop();
        child_.reset();
    }

private:
    int fd_ = -1;
    std::unique_ptr<testing::ChildProcess> child_;
};

class HeldPart : public ModelDownload, public ::testing::WithParamInterface<HeldPartCase> {};

// While anyone holds the temporary file, a download of its model lets its
// answer go and waits without further requests; neither that file nor its
// name is touched. Once the hold ends, one more request brings the checked
// model; a call-off ends the wait.
TEST_P(HeldPart, IsWaitedForWithoutRequests) {
    const std::string body = body_of(kTenMebibytes + 777, 31);
    const std::string digest = sha256_hex(body);
    const ModelFile file{"ggml-base.en.bin", digest};
    const fs::path part = part_path("ggml-base.en.bin");
    const fs::path model = final_path("ggml-base.en.bin");
    fs::create_directories(dir());
    testing::write_file(part, "leftover");

    PartHold hold(GetParam().holder, part);
    ASSERT_TRUE(testing::wait_until([&] { return locked_by_anyone(part); }, 30s));
    // While the file is held, the repository answers a short body: one the
    // download wrongly took would end it as truncated.
    std::atomic<bool> held{true};
    server_.set_handler([&](const testing::RecordedRequest&) {
        return model_response(held ? std::string("not the model") : body);
    });

    std::atomic<bool> call_off{false};
    auto download = std::async(std::launch::async, [&] {
        return download_model_file(file, repository(), [&] { return call_off.load(); });
    });
    struct EndAll {
        std::atomic<bool>& call_off;
        std::future<Result<fs::path>>& download;
        ~EndAll() {
            call_off = true;
            if (download.valid()) download.wait();
        }
    } end_all{call_off, download};

    ASSERT_TRUE(server_.wait_for_requests(1, 30s));
    std::this_thread::sleep_for(testing::patient(1500ms));
    EXPECT_EQ(server_.request_count(), 1u);
    EXPECT_EQ(download.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(testing::read_file(part), "leftover");

    if (GetParam().call_off) {
        call_off = true;
        ASSERT_EQ(download.wait_for(testing::patient(10s)), std::future_status::ready);
        const auto result = download.get();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "Model download cancelled");
        // The file it never held stays as it was.
        EXPECT_EQ(testing::read_file(part), "leftover");
        EXPECT_FALSE(fs::exists(model));
        EXPECT_EQ(server_.request_count(), 1u);
    } else {
        held = false;
        hold.release();
        const auto result = download.get();
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, model);
        EXPECT_EQ(sha256_hex(testing::read_file(model)), digest);
        EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
        EXPECT_EQ(server_.request_count(), 2u);
    }
}

std::string held_part_name(const ::testing::TestParamInfo<HeldPartCase>& param) {
    std::string name;
    switch (param.param.holder) {
        case PartHolder::SharedLockHere:
            name = "SharedLockHere";
            break;
        case PartHolder::ExclusiveLockHere:
            name = "ExclusiveLockHere";
            break;
        case PartHolder::SharedLockOfAnotherProcess:
            name = "SharedLockOfAnotherProcess";
            break;
    }
    return name + (param.param.call_off ? "ThenCallOff" : "ThenLetGo");
}

void PrintTo(const HeldPartCase& param, std::ostream* out) {
    *out << held_part_name(::testing::TestParamInfo<HeldPartCase>(param, 0));
}

INSTANTIATE_TEST_SUITE_P(
    ByHolder, HeldPart,
    ::testing::Values(HeldPartCase{PartHolder::SharedLockHere, false},
                      HeldPartCase{PartHolder::SharedLockHere, true},
                      HeldPartCase{PartHolder::ExclusiveLockHere, false},
                      HeldPartCase{PartHolder::ExclusiveLockHere, true},
                      HeldPartCase{PartHolder::SharedLockOfAnotherProcess, false},
                      HeldPartCase{PartHolder::SharedLockOfAnotherProcess, true}),
    held_part_name);

// A temporary file that is free whenever the download looks but held again
// by the time each answer arrives (a reader that takes it in turns with the
// download) costs one request per attempt, and the attempts are at least a
// second apart. Once it is left alone, the next attempt brings the model.
TEST_F(ModelDownload, AttemptsAtATemporaryFileHeldAgainAndAgainArePausedApart) {
    const std::string body = body_of(kTenMebibytes, 41);
    const fs::path part = part_path();
    fs::create_directories(dir());
    testing::write_file(part, "leftover");
    const int reader = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    // The reader takes the file as each request arrives, before its answer,
    // and lets it go once the download has let that answer go.
    std::atomic<bool> take_turns{true};
    std::atomic<bool> held{false};
    server_.set_handler([&](const testing::RecordedRequest&) {
        if (!take_turns) return model_response(body);
        ::flock(reader, LOCK_SH);
        held = true;
        return model_response("not the model");
    });
    std::atomic<bool> done{false};
    std::thread letting_go([&] {
        while (!done) {
            if (held && server_.open_connection_count() == 0) {
                ::flock(reader, LOCK_UN);
                held = false;
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    std::atomic<bool> call_off{false};
    auto download = std::async(std::launch::async, [&] {
        return download_model(ModelIndex::Tiny, repository(), [&] { return call_off.load(); });
    });
    struct EndAll {
        std::atomic<bool>& call_off;
        std::atomic<bool>& done;
        std::future<Result<fs::path>>& download;
        std::thread& letting_go;
        int reader;
        ~EndAll() {
            call_off = true;
            if (download.valid()) download.wait();
            done = true;
            letting_go.join();
            ::close(reader);
        }
    } end_all{call_off, done, download, letting_go, reader};

    ASSERT_TRUE(server_.wait_for_requests(1, 30s));
    const auto pause = testing::patient(3s);
    std::this_thread::sleep_for(pause);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause).count();
    EXPECT_LE(server_.request_count(), static_cast<std::size_t>(1 + seconds));
    EXPECT_EQ(download.wait_for(0s), std::future_status::timeout);

    take_turns = false;
    const auto result = download.get();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(testing::read_file(*result) == body);
    EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
}

}  // namespace
}  // namespace ostrel
