#include "app_context/asset_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "app_context/app_context.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

const fs::path kDist = fs::path(OSTREL_DIST_DIR);

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string header(const AssetAnswer& answer, const std::string& name) {
    for (const auto& [key, value] : answer.headers) {
        if (key == name) return value;
    }
    return "<absent>";
}

TEST(EmbeddedAssets, HoldExactlyTheFilesOfDist) {
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
        if (entry.is_regular_file()) {
            on_disk.insert("/" + fs::relative(entry.path(), kDist).generic_string());
        }
    }
    std::set<std::string> embedded;
    for (const auto& asset : embedded_assets()) embedded.insert(std::string(asset.path));
    EXPECT_EQ(embedded, on_disk);
    EXPECT_TRUE(embedded.contains("/index.html"));
}

TEST(EmbeddedAssets, EveryEntryDecompressesToTheFileBytes) {
    ASSERT_FALSE(embedded_assets().empty());
    for (const auto& asset : embedded_assets()) {
        SCOPED_TRACE(std::string(asset.path));
        auto bytes = decompress_asset(asset);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, read_bytes(kDist / std::string(asset.path.substr(1))));
        // Stored as a brotli stream, not as the file itself.
        EXPECT_NE(
            std::string(reinterpret_cast<const char*>(asset.compressed), asset.compressed_size),
            *bytes);
    }
}

TEST(AssetProtocol, RootAnswersIndexHtmlWithThePolicy) {
    const std::string csp = "default-src 'self'";
    for (std::string_view path : {"/", "", "/index.html"}) {
        SCOPED_TRACE(std::string(path));
        AssetAnswer answer = answer_asset_request(embedded_assets(), path, csp);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.content_type, "text/html");
        EXPECT_EQ(answer.body, read_bytes(kDist / "index.html"));
        EXPECT_EQ(header(answer, "Content-Type"), "text/html");
        EXPECT_EQ(header(answer, "Content-Security-Policy"), csp);
    }
}

TEST(AssetProtocol, ScriptsCarryTheirTypeAndNoPolicy) {
    const EmbeddedAsset* script = nullptr;
    for (const auto& asset : embedded_assets()) {
        if (asset.path.ends_with(".js")) script = &asset;
    }
    ASSERT_NE(script, nullptr);
    AssetAnswer answer = answer_asset_request(embedded_assets(), script->path, "x");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(header(answer, "Content-Type"), "text/javascript");
    EXPECT_EQ(header(answer, "Content-Security-Policy"), "<absent>");
}

TEST(AssetProtocol, UnknownPathIsAClear404) {
    for (std::string_view path : {"/missing.js", "/index.htm", "/assets/", "/../index.html"}) {
        SCOPED_TRACE(std::string(path));
        AssetAnswer answer = answer_asset_request(embedded_assets(), path, "csp");
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(answer.reason, "Not Found");
        EXPECT_EQ(answer.body, "Not found: " + std::string(path));
        EXPECT_EQ(header(answer, "Content-Security-Policy"), "<absent>");
    }
}

TEST(AssetProtocol, DamagedStreamIsAnErrorNotGarbage) {
    const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
    const EmbeddedAsset table[] = {{"/index.html", junk, sizeof junk, 10},
                                   {"/short.txt", nullptr, 0, 5}};
    EXPECT_EQ(answer_asset_request(table, "/", "csp").status, 500);
    // An empty stream is not five bytes.
    EXPECT_FALSE(decompress_asset(table[1]).has_value());
}

TEST(AssetProtocol, ContentTypesByExtension) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-B3jftnNA.js", "text/javascript"},
        {"/a/b.MJS", "text/javascript"},
        {"/style.css", "text/css"},
        {"/ostrel-icon.png", "image/png"},
        {"/favicon.ico", "image/x-icon"},
        {"/logo.svg", "image/svg+xml"},
        {"/data.json", "application/json"},
        {"/font.woff2", "font/woff2"},
        {"/module.wasm", "application/wasm"},
        {"/README", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
        {"/archive.bin", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) {
        EXPECT_EQ(content_type_for(path), type) << path;
    }
}

}  // namespace
}  // namespace ostrel
