#include "shell/single_instance_plugin.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "main/log.hpp"
#include "shell/application.hpp"
#include "shell/main_thread.hpp"
#include "shell/single_instance.hpp"

namespace ostrel::shell {
namespace {

// The log line of a launch that cannot take part in the hand-over, followed by
// the reason.
constexpr std::string_view kRunningAlone = "Starting without the single-instance hand-over: ";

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

        SingleInstance claimed = claim_single_instance(app.context().product.identifier, launch);
        if (!claimed.socket.empty() && !runtime_dir()) {
            log_line(
                "No runtime folder (XDG_RUNTIME_DIR is not set): the single-instance socket "
                "is in " +
                claimed.socket.parent_path().string());
        }
        switch (claimed.outcome) {
            case SingleInstance::Outcome::handed_over:
                std::exit(0);
            case SingleInstance::Outcome::listening:
                socket_ = claimed.socket;
                listener_ = claimed.listener;
                g_unix_fd_add(listener_, G_IO_IN, on_listener, this);
                break;
            case SingleInstance::Outcome::alone:
                log_line(std::string(kRunningAlone) + lower_first(claimed.reason));
                break;
        }
        return {};
    }

    bool handle(std::string_view, CommandRequest&, Application&) override { return false; }

    void on_exit(Application&) override {
        if (listener_ < 0) return;
        ::close(listener_);
        listener_ = -1;
        ::unlink(socket_.c_str());
    }

private:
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
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback) {
    return std::make_unique<SingleInstancePlugin>(std::move(callback));
}

}  // namespace ostrel::shell
