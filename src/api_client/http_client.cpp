#include "api_client/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <string_view>

#include "main/panic.hpp"

namespace ostrel {
namespace {

// Idle handles kept for reuse; more than this many are closed on return.
constexpr std::size_t kMaxIdleHandles = 32;

Status init_curl() {
    static std::mutex mutex;
    static bool done = false;
    std::lock_guard lock(mutex);
    if (done) return {};
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
    done = true;
    return {};
}

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_token_char(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Field values may hold visible characters, blanks, tabs and bytes >= 0x80,
// never other control characters (a line break would start a new header).
bool valid_header_value(std::string_view value) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
    }
    return true;
}

bool method_takes_content(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderSlist = std::unique_ptr<curl_slist, SlistFree>;

// What one transfer has received so far.
struct Transfer {
    std::string body;
    long last_status = 0;
    bool head_complete = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        const auto space = line.find(' ');
        long status = 0;
        if (space != std::string_view::npos) {
            std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
        }
        transfer->last_status = status;
    } else if (line == "\r\n" || line == "\n") {
        // The end of a head; interim (1xx) heads are followed by the real one.
        if (transfer->last_status >= 200) transfer->head_complete = true;
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->head_complete = true;
    try {
        transfer->body.append(data, size * count);
    } catch (...) {
        return 0;  // curl reports a write error
    }
    return size * count;
}

}  // namespace

struct HttpClient::Shared {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex pool_mutex;
    std::vector<CURL*> idle;  // guarded by pool_mutex

    ~Shared() {
        for (CURL* handle : idle) curl_easy_cleanup(handle);
        if (share != nullptr) curl_share_cleanup(share);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }
};

Result<std::unique_ptr<HttpClient>> HttpClient::create(HttpClientSettings settings) {
    if (auto ready = init_curl(); !ready) return std::unexpected(ready.error());
    auto shared = std::make_unique<Shared>();
    shared->share = curl_share_init();
    if (shared->share == nullptr) return std::unexpected("could not create the connection share");
    // The DNS cache and TLS sessions are shared by all handles; each pooled
    // handle keeps its own connections, which curl does not allow to be shared
    // between threads running at the same time.
    CURLSHcode code = curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
    if (code == CURLSHE_OK)
        code = curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    if (code == CURLSHE_OK)
        code = curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    if (code == CURLSHE_OK)
        code = curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    if (code == CURLSHE_OK) {
        code = curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    if (code != CURLSHE_OK) return std::unexpected(std::string(curl_share_strerror(code)));
    CURL* first = curl_easy_init();
    if (first == nullptr) return std::unexpected("could not create a transfer handle");
    shared->idle.push_back(first);
    return std::unique_ptr<HttpClient>(new HttpClient(std::move(settings), std::move(shared)));
}

HttpClient::HttpClient(HttpClientSettings settings, std::unique_ptr<Shared> shared)
    : settings_(std::move(settings)), shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

void* HttpClient::acquire_handle() {
    {
        std::lock_guard lock(shared_->pool_mutex);
        if (!shared_->idle.empty()) {
            CURL* handle = shared_->idle.back();
            shared_->idle.pop_back();
            return handle;
        }
    }
    return curl_easy_init();
}

void HttpClient::release_handle(void* handle) {
    // Options go back to their defaults; the handle's open connections stay.
    curl_easy_reset(handle);
    {
        std::lock_guard lock(shared_->pool_mutex);
        if (shared_->idle.size() < kMaxIdleHandles) {
            shared_->idle.push_back(handle);
            return;
        }
    }
    curl_easy_cleanup(handle);
}

std::expected<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request) {
    auto fail = [](std::string description) {
        return std::unexpected(HttpFailure{HttpFailure::Stage::Send, std::move(description)});
    };
    if (!valid_token(request.method)) return fail("invalid HTTP method");

    HeaderSlist headers;
    auto add_header = [&headers](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) return false;
        headers.release();
        headers.reset(grown);
        return true;
    };
    for (const auto& [name, value] : request.headers) {
        if (!valid_token(name)) return fail("invalid HTTP header name");
        if (!valid_header_value(value)) return fail("invalid HTTP header value for " + name);
        // "Name;" is curl's spelling of a header with an empty value.
        if (!add_header(value.empty() ? name + ";" : name + ": " + value)) {
            return fail("out of memory");
        }
    }
    // No "Expect: 100-continue" round trip before a larger body.
    if (!add_header("Expect:")) return fail("out of memory");

    CURL* handle = static_cast<CURL*>(acquire_handle());
    if (handle == nullptr) return fail("could not create a transfer handle");
    struct Return {
        HttpClient* client;
        CURL* handle;
        ~Return() { client->release_handle(handle); }
    } give_back{this, handle};

    Transfer transfer;
    std::array<char, CURL_ERROR_SIZE> error{};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error.data());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SHARE, shared_->share);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(settings_.total_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (request.body) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    } else if (method_takes_content(request.method)) {
        // No body, but a method that defines one: announce it as empty.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        std::string description =
            error[0] != '\0' ? std::string(error.data()) : curl_easy_strerror(code);
        return std::unexpected(HttpFailure{
            transfer.head_complete ? HttpFailure::Stage::Read : HttpFailure::Stage::Send,
            std::move(description)});
    }
    HttpResponse response;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(transfer.body);
    return response;
}

HttpClient& LazyHttpClient::get() {
    if (HttpClient* client = client_.load(std::memory_order_acquire)) return *client;
    std::lock_guard lock(build_mutex_);
    if (HttpClient* client = client_.load(std::memory_order_relaxed)) return *client;
    auto built = builder_();
    if (!built) panic("Failed to create HTTP client: " + built.error());
    if (!*built) panic("Failed to create HTTP client: no client was built");
    owned_ = std::move(*built);
    client_.store(owned_.get(), std::memory_order_release);
    return *owned_;
}

HttpClient& http_client() {
    // Never destroyed: relay tasks may still be running when the process ends.
    static auto* lazy = new LazyHttpClient([] { return HttpClient::create(); });
    return lazy->get();
}

}  // namespace ostrel
