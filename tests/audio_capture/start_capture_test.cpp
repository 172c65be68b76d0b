// Starting and stopping a capture thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "fake_capture.hpp"

namespace ostrel {
namespace {

using namespace capture_test;
using platform::FakeAudioBackend;
using platform::FakeStep;

TEST(StartCapture, RefusesAHandleThatIsAlreadyCapturing) {
    auto fake = std::make_shared<FakeAudioBackend>();
    CaptureHandle handle;
    handle.capturing->store(true);
    auto rate = start_capture(handle, fake);
    ASSERT_FALSE(rate);
    EXPECT_EQ(rate.error(), "Already capturing");
    EXPECT_TRUE(handle.capturing->load());
    EXPECT_FALSE(handle.thread.has_value());
    EXPECT_TRUE(fake->calls().empty()) << "no thread may start";
}

TEST(StartCapture, ThreadEndingWithoutAMessageAnswersTheTimeOutAtOnce) {
    // The thread's failure is reported through the crash report: keep it out of
    // the user's data folder.
    const auto data_home = std::filesystem::path(testing::TempDir()) / "capture-crash";
    std::filesystem::create_directories(data_home);
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);

    auto fake = std::make_shared<FakeAudioBackend>();
    fake->throw_at(FakeStep::Activate);
    CaptureHandle handle;
    const auto began = std::chrono::steady_clock::now();
    auto rate = start_capture(handle, fake);
    const auto waited = std::chrono::steady_clock::now() - began;

    ASSERT_FALSE(rate);
    EXPECT_EQ(rate.error(), "Timeout waiting for audio capture to start");
    // Far below the 10 s wait: the end of the thread is noticed, not waited out.
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_FALSE(handle.capturing->load());
    EXPECT_FALSE(handle.thread.has_value());
    // The unwinding thread still released what it held.
    const auto calls = fake->calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "release enumerator");
    EXPECT_EQ(calls.back(), "uninitialize_thread");
}

TEST(StartCapture, RunsUntilStoppedAndReleasesEverything) {
    auto fake = std::make_shared<FakeAudioBackend>();
    CaptureHandle handle;
    auto rate = start_capture(handle, fake);
    ASSERT_TRUE(rate) << rate.error();
    EXPECT_EQ(*rate, 16'000u);
    EXPECT_TRUE(handle.capturing->load());
    ASSERT_TRUE(handle.thread.has_value());

    // Packets queued while the capture runs arrive too.
    fake->queue_packet(ramp_packet(32, 0.125f, 0.0f));
    ASSERT_TRUE(fake->wait_until_consumed(kPatience));
    stop_capture(handle);

    EXPECT_EQ(buffer_copy(handle).samples, std::vector<float>(32, 0.125f));
    EXPECT_FALSE(buffer_copy(handle).error.has_value());
    const auto calls = fake->calls();
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(calls[calls.size() - 6], "stop");
    EXPECT_EQ(calls.back(), "uninitialize_thread");
}

TEST(StartCapture, ReplacesAnEarlierJoinHandleWithoutJoiningIt) {
    auto fake = std::make_shared<FakeAudioBackend>();
    CaptureHandle handle;
    auto release_old = std::make_shared<std::atomic<bool>>(false);
    // An earlier thread still running: replacing its handle must neither wait for it
    // nor end the process.
    handle.thread.emplace(std::thread([release_old] {
        while (!release_old->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
    auto rate = start_capture(handle, fake);
    ASSERT_TRUE(rate) << rate.error();
    release_old->store(true);
    stop_capture(handle);
    EXPECT_EQ(fake->calls().back(), "uninitialize_thread");
}

TEST(StartCapture, AfterAFailedStartTheHandleCanStartAgain) {
    auto fake = std::make_shared<FakeAudioBackend>();
    fake->refuse(FakeStep::Start, platform::AudioError::from_code(platform::kErrorFail), 1);
    CaptureHandle handle;
    ASSERT_FALSE(start_capture(handle, fake));
    auto rate = start_capture(handle, fake);
    ASSERT_TRUE(rate) << rate.error();
    stop_capture(handle);
}

}  // namespace
}  // namespace ostrel
