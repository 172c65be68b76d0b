#pragma once
// The scratch folder of a pipeline benchmark: the application data folder
// (logs and statistics of the runs) and, in its "resources" folder, the
// synthetic base.en-sized model as the bundled model.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "synthetic_model.hpp"

namespace ostrel::bench {

// Makes the folder under the temporary folder (name followed by a random
// suffix), points XDG_DATA_HOME at it and writes the model, which prints
// " Hello world.". Nothing when that fails, with the reason printed.
inline std::optional<std::filesystem::path> make_bench_workspace(const std::string& name) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return std::nullopt;
    }
    const fs::path work = pattern;
    ::setenv("XDG_DATA_HOME", work.c_str(), 1);
    const fs::path model = work / "resources" / "models" / "ggml-base.en.bin";
    std::error_code ec;
    fs::create_directories(model.parent_path(), ec);
    std::printf("writing the synthetic base.en-sized model...\n");
    const auto options = fixtures::SyntheticModelOptions::base_en_sized(" Hello world.");
    if (auto written = fixtures::write_synthetic_model(model, options); !written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return std::nullopt;
    }
    return work;
}

}  // namespace ostrel::bench
