#include "shell/single_instance_plugin.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "main/log.hpp"
#include "main/requests_in_flight.hpp"
#include "shell/application.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_close.hpp"
#include "shell/single_instance.hpp"

namespace ostrel::shell {
namespace {

// The log line of a launch that cannot take part in the hand-over, followed by
// the reason.
constexpr std::string_view kRunningAlone = "Starting without the single-instance hand-over: ";

// A closing instance ends within its own bounds: the page's wait for the
// server to hear of the sign-out (2 s), the page's answer to the close
// (kPageCloseWait) and the relay requests at shut-down (kShutdownRelayWait).
// A later launch waits that long and a little more for it, then starts all
// the same.
constexpr std::chrono::milliseconds kPageSignOutWait{2000};
constexpr std::chrono::milliseconds kClosingInstanceWait =
    kPageSignOutWait + kPageCloseWait + kShutdownRelayWait + std::chrono::milliseconds(3000);

// "The folder ..." as the end of a sentence: "the folder ...".
std::string lower_first(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

class SingleInstancePlugin final : public Plugin {
public:
    explicit SingleInstancePlugin(SecondInstanceCallback callback)
        : callback_(std::move(callback)) {}

    std::string_view name() const override { return "single-instance"; }

    Status initialize(Application& app) override {
        app_ = &app;
        LaunchRequest launch;
        launch.args = app.args();
        std::error_code ec;
        launch.cwd = std::filesystem::current_path(ec).string();

        ClaimOptions options;
        options.closing_wait = kClosingInstanceWait;
        options.note = [](const std::string& text) { log_line(text); };
        SingleInstance claimed =
            claim_single_instance(app.context().product.identifier, launch, options);
        if (!claimed.socket.empty() && !claimed.fallback.empty()) {
            log_line(claimed.fallback + ": the single-instance socket is in " +
                     claimed.socket.parent_path().string());
        }
        switch (claimed.outcome) {
            case SingleInstance::Outcome::handed_over:
                std::exit(0);
            case SingleInstance::Outcome::listening:
                socket_ = claimed.socket;
                listener_ = claimed.listener;
                bound_ = claimed.bound;
                // The lock stays open until the process ends.
                source_ = g_unix_fd_add(listener_, G_IO_IN, on_listener, this);
                break;
            case SingleInstance::Outcome::alone:
                log_line(std::string(kRunningAlone) + lower_first(claimed.reason));
                break;
        }
        return {};
    }

    bool handle(std::string_view, CommandRequest&, Application&) override { return false; }

    // From here on a later launch starts an instance of its own; it takes the
    // lock, which this process holds until it ends, before it reads a store.
    void on_close_begun(Application&) override {
        if (listener_ < 0) return;
        stop();
        log_line("The window is closing: a later launch starts an instance of its own");
    }

    void on_exit(Application&) override { stop(); }

private:
    void stop() {
        if (listener_ < 0) return;
        g_source_remove(source_);
        source_ = 0;
        stop_listening(listener_, socket_, bound_);
        listener_ = -1;
    }

    struct Connection {
        SingleInstancePlugin* owner;
        int fd;
        std::string buffer;
    };

    static gboolean on_listener(gint fd, GIOCondition, gpointer data) {
        auto* self = static_cast<SingleInstancePlugin*>(data);
        for (;;) {
            int connection = accept_launch_connection(fd);
            if (connection < 0) break;
            auto* state = new Connection{self, connection, {}};
            g_unix_fd_add(connection, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                          on_connection, state);
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_connection(gint fd, GIOCondition, gpointer data) {
        auto* state = static_cast<Connection*>(data);
        auto done = read_launch_message(fd, state->buffer);
        if (done && !*done) return G_SOURCE_CONTINUE;
        ::close(fd);
        if (done) {
            if (auto launch = decode_launch(state->buffer)) {
                SingleInstancePlugin* self = state->owner;
                run_main_thread_callback([&] {
                    if (self->callback_) {
                        self->callback_(*self->app_, std::move(launch->args),
                                        std::move(launch->cwd));
                    }
                });
            }
        }
        delete state;
        return G_SOURCE_REMOVE;
    }

    SecondInstanceCallback callback_;
    Application* app_ = nullptr;
    std::filesystem::path socket_;
    int listener_ = -1;
    FileIdentity bound_;
    guint source_ = 0;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback) {
    return std::make_unique<SingleInstancePlugin>(std::move(callback));
}

}  // namespace ostrel::shell
