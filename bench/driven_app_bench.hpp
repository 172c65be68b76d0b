#pragma once
// What the benchmarks that drive the real application (through the
// end-to-end fixture) share: medians of their samples, and a main that runs
// the measuring tests and reports their summary.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::testing {

// The median of the values; 0 for none.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One field of each sample.
template <typename Sample, typename F>
std::vector<double> column(const std::vector<Sample>& samples, F field) {
    std::vector<double> out;
    for (const auto& s : samples) out.push_back(field(s));
    return out;
}

// Reads "--runs N" into runs, "--out FILE" into out and hands any other
// "--flag value" pair to other; runs the measuring tests; prints summary()
// and writes it to out. Answers the tests' result.
inline int run_driven_app_bench(
    int argc, char** argv, int& runs, std::string& out, const std::function<std::string()>& summary,
    const std::function<void(const std::string& flag, const std::string& value)>& other = {}) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--out") out = argv[i + 1];
        if (other) other(flag, argv[i + 1]);
    }
    const int failed = RUN_ALL_TESTS();
    const std::string text = summary();
    std::fputs(text.c_str(), stdout);
    std::ofstream(out) << text;
    return failed;
}

}  // namespace ostrel::testing
