#include "shell/web_process_end.hpp"

#include <gtest/gtest.h>

namespace ostrel::shell {
namespace {

struct EndCase {
    WebProcessEndReason reason;
    bool load_again;
    const char* message;
};

TEST(WebProcessEnd, TheLogLineSaysWhyTheProcessEndedAndWhetherThePageComesBack) {
    const EndCase cases[] = {
        {WebProcessEndReason::Crashed, true,
         "The window's web process crashed or was killed; the application's page is loaded "
         "again"},
        {WebProcessEndReason::ExceededMemoryLimit, true,
         "The window's web process was ended for using more than its memory limit; the "
         "application's page is loaded again"},
        {WebProcessEndReason::EndedByApplication, true,
         "The window's web process was ended by the application; the application's page is "
         "loaded again"},
        {WebProcessEndReason::Crashed, false,
         "The window's web process crashed or was killed before the page had loaded again; the "
         "page is not loaded again"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(web_process_end_message(c.reason, c.load_again), c.message);
    }
}

// Each end after a load brings the page back; an end before the page it
// brought back has loaded would only repeat, so the page stays away.
TEST(WebProcessEnd, ThePageComesBackOnlyAfterItLoaded) {
    WebProcessRestarts restarts;
    EXPECT_TRUE(restarts.ended());  // during the first load of all, too
    EXPECT_FALSE(restarts.ended());
    EXPECT_FALSE(restarts.ended());
    restarts.page_loaded();
    EXPECT_TRUE(restarts.ended());
    restarts.page_loaded();
    restarts.page_loaded();
    EXPECT_TRUE(restarts.ended());
    EXPECT_FALSE(restarts.ended());
}

}  // namespace
}  // namespace ostrel::shell
