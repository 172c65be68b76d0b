// The driven application's start on a busy machine: the port on which it is
// to listen for the driver can be taken by another process first.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app_fixture.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first launch waits, before the application runs, until the port the
// driver gave it is held by a listener of this test.
class TakenDriverPort : public DrivenAppTest {
protected:
    // The launcher records each launch. On the first launch only, before "taken" exists, it writes
    // the port from WEBKIT_INSPECTOR_SERVER (the text after its last colon) and waits until the
    // port is held.
    void before_first_start() override {
        launches_ = root_ / "launches";
        const fs::path port_file = root_ / "port";
        const fs::path taken = root_ / "taken";
        const fs::path launcher = root_ / "launch-app.sh";
        write_file(launcher,
                   "#!/bin/sh\n"
                   "echo launch >> '" +
                       launches_.string() +
                       "'\n"
                       "if [ ! -e '" +
                       taken.string() +
                       "' ]; then\n"
                       "  echo \"${WEBKIT_INSPECTOR_SERVER##*:}\" > '" +
                       port_file.string() +
                       ".new'\n"
                       "  mv '" +
                       port_file.string() + ".new' '" + port_file.string() +
                       "'\n"
                       "  while [ ! -e '" +
                       taken.string() +
                       "' ]; do sleep 0.1; done\n"
                       "fi\n"
                       "exec '" +
                       app_binary_ + "' \"$@\"\n");
        // Only the owner may read, write and run the script; replace drops any other bits.
        fs::permissions(launcher, fs::perms::owner_all, fs::perm_options::replace);
        // This must be set before the first start_app(), which runs app_binary_; the script still
        // runs the old binary through exec.
        app_binary_ = launcher.string();
        // The taker thread waits for the port file, binds a loopback listener to that port and
        // writes "taken" even if the bind failed, so the launcher never waits forever.
        taker_ = std::thread([this, port_file, taken] {
            // stop_ lets TearDown end the wait when the application never wrote the port.
            if (!wait_until([&] { return stop_ || fs::exists(port_file); }, 120s, 50ms) || stop_) {
                return;
            }
            listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The file's trailing newline is ignored by stoi, so "4444\n" gives port 4444.
            address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(read_file(port_file))));
            held_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(listener_, 8) == 0;
            write_file(taken, "");
        });
    }

    void TearDown() override {
        // The thread is stopped and joined before the listener closes, so the thread cannot still
        // be writing listener_ while it is closed.
        stop_ = true;
        if (taker_.joinable()) taker_.join();
        // listener_ is still -1 when the thread returned before making a socket.
        if (listener_ >= 0) ::close(listener_);
        DrivenAppTest::TearDown();
    }

    fs::path launches_;
    std::thread taker_;
    std::atomic<bool> stop_{false};
    int listener_ = -1;
    bool held_ = false;
};

TEST_F(TakenDriverPort, TheApplicationAndTheDriverStartAgainAndTheSessionOpens) {
    ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
    // held_ shows the port really was taken, so what follows tests a start on a port that was
    // busy.
    ASSERT_TRUE(held_) << "the test could not take the application's port";
    // Exactly two launches mean the application was started once more after its port was found
    // taken.
    EXPECT_EQ(occurrences(read_file(launches_), "launch"), 2u);
    EXPECT_EQ(occurrences(read_file(output_file_), "Failed to start remote inspector server"), 1u);
    // The session drives the second application: the bridge answers.
    EXPECT_EQ(session_->invoke("get_log_path"), ok((app_dir_ / "logs" / "ostrel.log").string()));
}

}  // namespace
}  // namespace ostrel::testing
