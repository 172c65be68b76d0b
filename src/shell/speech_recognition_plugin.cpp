/*
 * The plug-in answers the page commands start, stop and abort for speech-recognition sessions; any
 * other command is left to other handlers. Each argument is taken in turn, and the first that take
 * cannot give ends the command there, still reported as handled. One SpeechRecognitionService is
 * made on first use and posts its events to the main loop. After the first accepted start, the
 * window's web view is watched, so a reload or a dead web process cancels the service's sessions.
 * At exit the service is given kExitWait to finish.
 */
#include "shell/speech_recognition_plugin.hpp"

#include <webkit2/webkit2.h>

#include <cmath>

#include "main/command_answer.hpp"
#include "shell/application.hpp"
#include "shell/main_thread.hpp"
#include "shell/plugin_args.hpp"
#include "shell/speech_recognition_script.hpp"
#include "shell/web_window.hpp"
#include "speech_service/speech_recognition_service.hpp"

namespace ostrel::shell {
namespace {

// Longest wait at exit for a session's thread (a recognition in progress).
constexpr std::chrono::seconds kExitWait{5};

class SpeechRecognitionPlugin final : public Plugin {
public:
    std::string_view name() const override { return "speech-recognition"; }
    std::string_view page_script() const override { return kSpeechRecognitionScript; }

    bool handle(std::string_view command, CommandRequest& request, Application& app) override {
        if (command != "start" && command != "stop" && command != "abort") return false;
        PluginArgs args(request);
        auto session = take(request, session_id(args));
        if (!session) return true;
        SpeechRecognitionService& service = this->service(app);
        if (command == "stop") {
            service.stop(*session);
        } else if (command == "abort") {
            service.abort(*session);
        } else {
            RecognitionRequest start;
            start.session = *session;
            auto lang = take(request, args.optional_text("lang"));
            if (!lang) return true;
            auto document_lang = take(request, args.optional_text("documentLang"));
            if (!document_lang) return true;
            auto continuous = take(request, args.boolean("continuous"));
            if (!continuous) return true;
            auto interim_results = take(request, args.boolean("interimResults"));
            if (!interim_results) return true;
            // A lang or documentLang left out becomes the empty string.
            start.lang = lang->value_or("");
            start.document_lang = document_lang->value_or("");
            start.continuous = *continuous;
            start.interim_results = *interim_results;
            if (auto started = service.start(start); !started) {
                request.responder.reject(started.error());
                return true;
            }
            // Reached only after the service took the start, so a refused start leaves the page
            // unwatched.
            watch_page(request, app);
        }
        request.responder.resolve(Json(nullptr));
        return true;
    }

    void on_exit(Application&) override {
        // shutdown is false when a session's thread was still busy after the wait.
        if (service_ && !service_->shutdown(kExitWait)) {
            speech_log("a session was still busy when the application ended");
        }
    }

private:
    static Result<std::uint64_t> session_id(const PluginArgs& args) {
        auto number = args.number("session");
        if (!number) return std::unexpected(number.error());
        // Accepts whole numbers from 0 up to but not including 2^53, where every integer is still
        // exact in a double: 3 passes, 3.5 fails the floor test. The condition is written negated
        // so that NaN, for which every comparison is false, is refused as well.
        if (!(*number >= 0 && *number < 9007199254740992.0 && *number == std::floor(*number))) {
            return std::unexpected(
                std::string("The speech recognition session is not a whole number"));
        }
        return static_cast<std::uint64_t>(*number);
    }

    SpeechRecognitionService& service(Application& app) {
        if (!service_) {
            // Events leave through the main loop in the order they are made.
            service_ = std::make_unique<SpeechRecognitionService>(app, [&app](const Json& event) {
                post_to_main([&app, event] { app.emit(kSpeechRecognitionEvent, event); });
            });
        }
        return *service_;
    }

    // A page that reloads or navigates away, or dies with its web process,
    // takes its session with it.
    void watch_page(const CommandRequest& request, Application& app) {
        // Connected once only. A start with no window or web view leaves watching_ false, so a
        // later start tries again.
        if (watching_ || request.window == nullptr) return;
        WebWindow* window = app.web_window(request.window->label());
        if (window == nullptr || window->web_view() == nullptr) return;
        g_signal_connect(window->web_view(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             auto* self = static_cast<SpeechRecognitionPlugin*>(data);
                             // Only the start of a new load counts, and cancel ends the service's
                             // sessions, not just this page's.
                             if (event == WEBKIT_LOAD_STARTED && self->service_) {
                                 self->service_->cancel();
                             }
                         }),
                         this);
        g_signal_connect(
            window->web_view(), "web-process-terminated",
            G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                auto* self = static_cast<SpeechRecognitionPlugin*>(data);
                if (self->service_) self->service_->cancel();
            }),
            this);
        watching_ = true;
    }

    // Null until a command first needs the service, which is why on_exit tests it.
    std::unique_ptr<SpeechRecognitionService> service_;
    bool watching_ = false;
};

}  // namespace

std::unique_ptr<Plugin> speech_recognition_plugin() {
    return std::make_unique<SpeechRecognitionPlugin>();
}

}  // namespace ostrel::shell
