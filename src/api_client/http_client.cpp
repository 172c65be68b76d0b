#include "api_client/http_client.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <future>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "main/panic.hpp"
#include "main/task_runtime.hpp"

namespace ostrel {
namespace {

// Idle transfer handles kept for reuse; more than this many are closed.
constexpr std::size_t kMaxIdleHandles = 32;
// Idle connections kept open after a burst of requests; curl closes the
// oldest idle ones beyond this. Connections in use are not limited, so no
// request ever waits for another's connection.
constexpr long kMaxIdleConnections = 8;
// The longest the client's thread sleeps without looking for new requests
// (a new request wakes it at once; this only bounds a missed wake-up).
constexpr int kPollMilliseconds = 1000;

constexpr const char* kClosed = "the HTTP client was shut down";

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

// Whether the two texts are equal when ASCII letter case is ignored.
bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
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

// Whether an answer with this status to this method carries a body (its
// Content-Length describes one otherwise).
bool answer_has_body(std::string_view method, long status) {
    return method != "HEAD" && status != 204 && status != 304;
}

bool method_takes_content(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

// Methods that change nothing on the server, so sending them twice is harmless.
bool safe_method(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

// How often a request may go out: a safe method once more when the first
// connection closed before any answer, anything else once.
int allowed_sends(std::string_view method) {
    return safe_method(method) ? 2 : 1;
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderSlist = std::unique_ptr<curl_slist, SlistFree>;

// "10 s" for whole seconds, else "1500 ms".
std::string describe_duration(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

// "16 MiB" for whole mebibytes, else the bytes.
std::string describe_size(std::size_t bytes) {
    constexpr std::size_t kMiB = 1024 * 1024;
    if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

HttpFailure send_failure(std::string description) {
    return HttpFailure{HttpFailure::Stage::Send, std::move(description)};
}

// One request on its way: what it sends and what has arrived so far.
struct Transfer {
    HttpRequest request;
    HttpDone done;
    HeaderSlist headers;
    std::array<char, CURL_ERROR_SIZE> error{};
    std::string body;
    std::size_t max_body = 0;  // the largest body accepted
    bool too_large = false;    // the answer was refused for its size
    long last_status = 0;
    std::size_t announced_length = 0;  // the answer's Content-Length, when it gave one
    bool head_complete = false;
    int sends = 0;                // how often curl was about to send the request
    bool resend_refused = false;  // a further send was stopped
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
        transfer->announced_length = 0;
    } else if (line.size() > 15 && same_letters(line.substr(0, 15), "content-length:")) {
        std::string_view value = line.substr(15);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        std::from_chars(value.data(), value.data() + value.size(), transfer->announced_length);
    } else if (line == "\r\n" || line == "\n") {
        // The end of a head; interim (1xx) heads are followed by the real one.
        if (transfer->last_status >= 200) {
            transfer->head_complete = true;
            // An answer announced as too large is refused before its body:
            // returning less than was given makes curl stop reading.
            if (transfer->announced_length > transfer->max_body &&
                answer_has_body(transfer->request.method, transfer->last_status)) {
                transfer->too_large = true;
                return 0;
            }
        }
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->head_complete = true;
    if (size * count > transfer->max_body - transfer->body.size()) {
        transfer->too_large = true;
        return 0;  // curl stops reading
    }
    try {
        // Room for the whole announced body (no more than the limit) at once:
        // growing step by step would copy a large body several times on this
        // thread.
        if (transfer->body.empty()) {
            transfer->body.reserve(std::min(transfer->announced_length, transfer->max_body));
        }
        transfer->body.append(data, size * count);
    } catch (...) {
        return 0;  // curl reports a write error
    }
    return size * count;
}

// Called each time curl is about to send the request on a connection. curl
// sends a request again, on another connection, each time a reused one
// closes before any answer, up to several times; the server may have acted
// on each of them, so only a safe method goes out a second time, and nothing
// goes out a third time.
int on_send(void* user, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(user);
    if (++transfer->sends > allowed_sends(transfer->request.method)) {
        transfer->resend_refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

}  // namespace

// The client's thread and everything only it touches.
struct HttpClient::Engine {
    HttpClientSettings settings;
    CURLM* multi = nullptr;
    CURLSH* share = nullptr;

    std::mutex mutex;
    std::vector<std::unique_ptr<Transfer>> arrived;  // guarded by mutex
    bool stopping = false;                           // guarded by mutex

    // The client's thread only.
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> running;
    std::vector<CURL*> idle;

    std::thread thread;

    ~Engine() {
        for (CURL* handle : idle) curl_easy_cleanup(handle);
        if (multi != nullptr) curl_multi_cleanup(multi);
        if (share != nullptr) curl_share_cleanup(share);
    }

    void run();
    void begin(std::unique_ptr<Transfer> transfer);
    void finish(CURL* handle, CURLcode code);
    void deliver(std::unique_ptr<Transfer> transfer, HttpResult result);
    void give_back(CURL* handle);
    void stop();
};

void HttpClient::Engine::run() {
    for (;;) {
        std::vector<std::unique_ptr<Transfer>> taken;
        bool stop_now = false;
        {
            std::lock_guard lock(mutex);
            taken.swap(arrived);
            stop_now = stopping;
        }
        if (stop_now) {
            for (auto& transfer : taken) {
                run_guarded([&] { transfer->done(std::unexpected(send_failure(kClosed))); });
            }
            stop();
            return;
        }
        for (auto& transfer : taken) begin(std::move(transfer));

        int still_running = 0;
        curl_multi_perform(multi, &still_running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
        }
        curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    }
}

void HttpClient::Engine::begin(std::unique_ptr<Transfer> transfer) {
    CURL* handle = nullptr;
    if (!idle.empty()) {
        handle = idle.back();
        idle.pop_back();
    } else {
        handle = curl_easy_init();
    }
    if (handle == nullptr) {
        deliver(std::move(transfer),
                std::unexpected(send_failure("could not create a transfer handle")));
        return;
    }

    Transfer& t = *transfer;
    t.max_body = settings.max_body_bytes;
    const HttpRequest& request = t.request;
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, t.error.data());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SHARE, share);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.ca_file.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, settings.ca_file.c_str());
        curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
    curl_easy_setopt(handle, CURLOPT_USERAGENT, settings.user_agent.c_str());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings.connect_timeout.count()));
    // HTTP/2 where TLS negotiates it. A request shares a connection that is
    // already set up and otherwise opens one of its own: it never waits for
    // another request's connection to finish setting up, so one handshake
    // that stalls holds up no request but its own.
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, t.headers.get());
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
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &on_send);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &t);

    const CURLMcode added = curl_multi_add_handle(multi, handle);
    if (added != CURLM_OK) {
        give_back(handle);
        deliver(std::move(transfer), std::unexpected(send_failure(curl_multi_strerror(added))));
        return;
    }
    running.emplace(handle, std::move(transfer));
}

void HttpClient::Engine::finish(CURL* handle, CURLcode code) {
    auto found = running.find(handle);
    if (found == running.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(found->second);
    running.erase(found);
    curl_multi_remove_handle(multi, handle);

    HttpResult result;
    if (transfer->resend_refused) {
        result = std::unexpected(send_failure(
            allowed_sends(transfer->request.method) > 1 ? kClosedAfterResend : kNotResent));
    } else if (transfer->too_large) {
        result = std::unexpected(
            HttpFailure{HttpFailure::Stage::Read,
                        "the answer is larger than " + describe_size(settings.max_body_bytes)});
    } else if (code == CURLE_OPERATION_TIMEDOUT && transfer->sends == 0) {
        // No connection was ready to send on in time: the TCP connect or the
        // TLS handshake did not finish.
        result = std::unexpected(send_failure(
            "the connection to the server was not set up within " +
            describe_duration(std::min(settings.connect_timeout, settings.total_timeout))));
    } else if (!transfer->head_complete && (code == CURLE_OK || code == CURLE_GOT_NOTHING)) {
        // The server closed the connection before the head was complete:
        // curl takes that for the end of an answer, or for no answer at all.
        result = std::unexpected(send_failure(kHeadIncomplete));
    } else if (code != CURLE_OK) {
        std::string description = transfer->error[0] != '\0' ? std::string(transfer->error.data())
                                                             : curl_easy_strerror(code);
        result = std::unexpected(HttpFailure{
            transfer->head_complete ? HttpFailure::Stage::Read : HttpFailure::Stage::Send,
            std::move(description)});
    } else {
        HttpResponse response;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
        response.body = std::move(transfer->body);
        result = std::move(response);
    }
    give_back(handle);
    deliver(std::move(transfer), std::move(result));
}

void HttpClient::Engine::deliver(std::unique_ptr<Transfer> transfer, HttpResult result) {
    // What the caller does with an answer (decoding it, building and
    // serialising a reply) costs time in proportion to its size; on a worker
    // it holds up no other transfer.
    task_runtime().spawn([done = std::move(transfer->done), result = std::move(result)]() mutable {
        done(std::move(result));
    });
}

void HttpClient::Engine::give_back(CURL* handle) {
    // Options go back to their defaults; connections stay with the multi handle.
    curl_easy_reset(handle);
    if (idle.size() < kMaxIdleHandles) {
        idle.push_back(handle);
    } else {
        curl_easy_cleanup(handle);
    }
}

void HttpClient::Engine::stop() {
    while (!running.empty()) {
        auto it = running.begin();
        CURL* handle = it->first;
        std::unique_ptr<Transfer> transfer = std::move(it->second);
        running.erase(it);
        curl_multi_remove_handle(multi, handle);
        give_back(handle);
        HttpFailure failure{
            transfer->head_complete ? HttpFailure::Stage::Read : HttpFailure::Stage::Send, kClosed};
        run_guarded([&] { transfer->done(std::unexpected(std::move(failure))); });
    }
}

Result<std::unique_ptr<HttpClient>> HttpClient::create(HttpClientSettings settings) {
    if (auto ready = init_curl(); !ready) return std::unexpected(ready.error());
    auto engine = std::make_unique<Engine>();
    engine->settings = std::move(settings);
    engine->multi = curl_multi_init();
    if (engine->multi == nullptr) return std::unexpected("could not create the transfer group");
    // Requests share one HTTP/2 connection where the server offers it.
    curl_multi_setopt(engine->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(engine->multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    // The multi handle shares connections and the DNS cache among its
    // transfers; TLS sessions are shared through this. Only the client's
    // thread uses either, so neither needs a lock.
    engine->share = curl_share_init();
    if (engine->share == nullptr) return std::unexpected("could not create the session share");
    const CURLSHcode shared =
        curl_share_setopt(engine->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (shared != CURLSHE_OK) return std::unexpected(std::string(curl_share_strerror(shared)));

    Engine* raw = engine.get();
    try {
        engine->thread = spawn_thread([raw] {
            pthread_setname_np(pthread_self(), "ostrel-http");
            raw->run();
        });
    } catch (const std::system_error& error) {
        return std::unexpected(std::string("could not start the client's thread: ") + error.what());
    }
    return std::unique_ptr<HttpClient>(new HttpClient(std::move(engine)));
}

HttpClient::HttpClient(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

HttpClient::~HttpClient() {
    {
        std::lock_guard lock(engine_->mutex);
        engine_->stopping = true;
    }
    curl_multi_wakeup(engine_->multi);
    engine_->thread.join();
}

const HttpClientSettings& HttpClient::settings() const {
    return engine_->settings;
}

void HttpClient::start(HttpRequest request, HttpDone done) {
    auto refuse = [&done](std::string description) {
        done(std::unexpected(send_failure(std::move(description))));
    };
    if (!valid_token(request.method)) return refuse("invalid HTTP method");

    auto transfer = std::make_unique<Transfer>();
    auto add_header = [&transfer](const std::string& line) {
        curl_slist* grown = curl_slist_append(transfer->headers.get(), line.c_str());
        if (grown == nullptr) return false;
        (void)transfer->headers.release();
        transfer->headers.reset(grown);
        return true;
    };
    for (const auto& [name, value] : request.headers) {
        if (!valid_token(name)) return refuse("invalid HTTP header name");
        if (!valid_header_value(value)) return refuse("invalid HTTP header value for " + name);
        // "Name;" is curl's spelling of a header with an empty value.
        if (!add_header(value.empty() ? name + ";" : name + ": " + value)) {
            return refuse("out of memory");
        }
    }
    // No "Expect: 100-continue" round trip before a larger body.
    if (!add_header("Expect:")) return refuse("out of memory");

    transfer->request = std::move(request);
    transfer->done = std::move(done);
    {
        std::lock_guard lock(engine_->mutex);
        if (!engine_->stopping) {
            engine_->arrived.push_back(std::move(transfer));
        }
    }
    if (transfer) return transfer->done(std::unexpected(send_failure(kClosed)));
    curl_multi_wakeup(engine_->multi);
}

HttpResult HttpClient::send(HttpRequest request) {
    auto answer = std::make_shared<std::promise<HttpResult>>();
    auto arrived = answer->get_future();
    start(std::move(request),
          [answer](HttpResult result) { answer->set_value(std::move(result)); });
    return arrived.get();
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
    // Never destroyed: relay requests may still be running when the process ends.
    static auto* lazy = new LazyHttpClient([] { return HttpClient::create(); });
    return lazy->get();
}

}  // namespace ostrel
