// Counting physical processor cores from sysfs and cpuinfo.

#include "platform/processor_cores.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_data_home.hpp"

namespace ostrel::platform {
namespace {

class ProcessorCores : public ::testing::Test {
protected:
    std::filesystem::path sysfs() const { return home_.root() / "cpu"; }
    std::filesystem::path cpuinfo() const { return home_.root() / "cpuinfo"; }

    // A logical processor whose core is shared by the listed siblings.
    void add_cpu(int number, const std::string& siblings, const char* online = nullptr) {
        auto dir = sysfs() / ("cpu" + std::to_string(number));
        testing::write_file(dir / "topology" / "thread_siblings_list", siblings + "\n");
        if (online != nullptr) testing::write_file(dir / "online", online);
    }

    testing::TempDataHome home_;
};

TEST_F(ProcessorCores, CountsDistinctCoresOfTheOnlineProcessors) {
    // Two packages of two cores with two threads each.
    add_cpu(0, "0,4");
    add_cpu(1, "1,5");
    add_cpu(2, "2,6");
    add_cpu(3, "3,7");
    add_cpu(4, "0,4");
    add_cpu(5, "1,5");
    add_cpu(6, "2,6");
    add_cpu(7, "3,7", "1\n");
    // Not processors, or offline.
    testing::write_file(sysfs() / "cpufreq" / "topology" / "thread_siblings_list", "9\n");
    testing::write_file(sysfs() / "cpuidle" / "x", "");
    add_cpu(8, "8-9", "0\n");
    EXPECT_EQ(physical_core_count(sysfs(), cpuinfo()), 4u);
}

TEST_F(ProcessorCores, FallsBackToCpuinfoPairs) {
    testing::write_file(cpuinfo(),
                        "processor\t: 0\nphysical id\t: 0\ncore id\t\t: 0\n\n"
                        "processor\t: 1\nphysical id\t: 0\ncore id\t\t: 0\n\n"
                        "processor\t: 2\nphysical id\t: 0\ncore id\t\t: 1\n\n"
                        "processor\t: 3\nphysical id\t: 1\ncore id\t\t: 0\n");
    EXPECT_EQ(physical_core_count(sysfs(), cpuinfo()), 3u);
}

TEST_F(ProcessorCores, IsZeroWhenNothingTellsTheCores) {
    testing::write_file(cpuinfo(), "processor\t: 0\nmodel name\t: some cpu\n");
    EXPECT_EQ(physical_core_count(sysfs(), cpuinfo()), 0u);
    EXPECT_EQ(physical_core_count(sysfs() / "missing", home_.root() / "missing"), 0u);
}

TEST(LogicalProcessors, AreAtLeastOne) {
    EXPECT_GE(logical_processor_count(), 1u);
    // On this machine the kernel's own topology agrees with itself.
    EXPECT_LE(physical_core_count(), logical_processor_count());
}

}  // namespace
}  // namespace ostrel::platform
