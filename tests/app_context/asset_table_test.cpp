/*
 * Checks the table of embedded page files against the dist directory on disk and checks that its
 * brotli streams decode. It also tests answer_asset_request, which turns a request path into a
 * status, body, content type and headers. HTML answers carry a content security policy, extended
 * with that document's inline script hashes when a hash table is given; other files carry none.
 * StoredFile builds small tables in memory for these cases, and the embed-assets tool is run as a
 * child process on a temporary page directory to check the hash table it writes.
 */
#include "app_context/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "app_context/app_context.hpp"
#include "app_context/content_security_policy.hpp"
#include "support/child_process.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

const fs::path kDist = fs::path(OSTREL_DIST_DIR);

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the first header whose name matches exactly, case included. A missing header returns
// "<absent>" so it compares as a distinct value.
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
            // Keys are the relative path with forward slashes and a leading "/", the same form the
            // embedded table uses.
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
        // The leading "/" is dropped because appending an absolute path to kDist would replace it
        // instead of joining under it.
        EXPECT_EQ(*bytes, read_bytes(kDist / std::string(asset.path.substr(1))));
        // Stored as a brotli stream, not as the file itself.
        EXPECT_NE(
            std::string(reinterpret_cast<const char*>(asset.compressed), asset.compressed_size),
            *bytes);
    }
}

// The empty path and "/" both resolve to /index.html. With no hash table given, the policy is sent
// unchanged as the header.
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

// Paths are matched as given. A trailing slash, a near-miss extension or a ".." step is not
// resolved to an existing file, and the 404 body echoes the requested path.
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
    // The fields are path, compressed bytes, compressed size and original size. The first entry's
    // bytes are not a valid stream, and the second claims 5 bytes from an empty one.
    const EmbeddedAsset table[] = {{"/index.html", junk, sizeof junk, 10},
                                   {"/short.txt", nullptr, 0, 5}};
    // A stream that fails to decode gives status 500 rather than a body of whatever came out.
    EXPECT_EQ(answer_asset_request(table, "/", "csp").status, 500);
    // An empty stream is not five bytes.
    EXPECT_FALSE(decompress_asset(table[1]).has_value());
}

// A page file as the asset table stores it.
struct StoredFile {
    std::string bytes;
    std::string compressed;
    // The buffer is sized for the worst case before compressing, then shrunk to the size the
    // encoder reports it wrote.
    explicit StoredFile(std::string text) : bytes(std::move(text)) {
        std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
        compressed.resize(size);
        EXPECT_TRUE(BrotliEncoderCompress(
            BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
            reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
            reinterpret_cast<std::uint8_t*>(compressed.data())));
        compressed.resize(size);
    }
    // The returned entry points into compressed, so the StoredFile must outlive any table built
    // from it.
    EmbeddedAsset at(std::string_view path) const {
        return {path, reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size(),
                bytes.size()};
    }
};

TEST(AssetProtocol, EachDocumentsPolicyNamesItsOwnInlineScripts) {
    const StoredFile index("<script>go()</script>"), other("<p>no scripts</p>"), script("go()");
    const EmbeddedAsset table[] = {index.at("/index.html"), other.at("/other.html"),
                                   script.at("/main.js")};
    // Hashes are looked up by document path. "/other.html" has an empty source list, and
    // "/main.js" has no entry at all.
    const InlineScriptHashes hashes[] = {{"/index.html", "'sha256-index'"}, {"/other.html", ""}};
    const std::string policy = "default-src 'self'; script-src 'self' 'unsafe-inline'";
    // The root path resolves to /index.html before the hash lookup, so both paths get that
    // document's hashes.
    for (std::string_view path : {"/", "/index.html"}) {
        EXPECT_EQ(
            header(answer_asset_request(table, path, policy, hashes), "Content-Security-Policy"),
            policy + " 'sha256-index'")
            << path;
    }
    // A document without inline scripts lets none run.
    EXPECT_EQ(header(answer_asset_request(table, "/other.html", policy, hashes),
                     "Content-Security-Policy"),
              policy + " " + std::string(kEmptyScriptHashSource));
    EXPECT_EQ(
        header(answer_asset_request(table, "/main.js", policy, hashes), "Content-Security-Policy"),
        "<absent>");
}

// Every asset whose content type is text/html needs an entry, even with no inline script, and no
// other asset may have one.
TEST(EmbeddedAssets, EveryHtmlFileHasItsScriptHashes) {
    std::set<std::string> html;
    for (const auto& asset : embedded_assets()) {
        if (content_type_for(asset.path) == "text/html") html.insert(std::string(asset.path));
    }
    std::set<std::string> hashed;
    for (const auto& entry : inline_script_hashes()) hashed.insert(std::string(entry.path));
    EXPECT_EQ(hashed, html);
    EXPECT_TRUE(hashed.contains("/index.html"));
}

std::string sha256_source(const std::string& script) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A 32-byte digest encodes to 44 base64 characters, which fits within the zero-filled 64-byte
    // buffer.
    EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char base64[64] = {};
    EVP_EncodeBlock(base64, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(base64)) + "'";
}

TEST(EmbedAssetsTool, HashesTheInlineScriptsOfEachHtmlFile) {
    testing::TempDataHome temp;
    const fs::path page = temp.root() / "page";
    fs::create_directories(page / "docs");
    // The page mixes cases the tool must tell apart. Scripts with src, in head and body, are
    // skipped, while an upper-case tag and a quoted ">" inside an attribute still form a script.
    // data-src is not src, and <scripts> is not a script element.
    testing::write_file(page / "index.html",
                        "<!doctype html><html><head>\n"
                        "<script type=\"module\" crossorigin src=\"/assets/main.js\"></script>\n"
                        "<script>window.first = 1;</script>\n"
                        "<SCRIPT data-note='a > b' type=\"importmap\">{\"imports\": {}}</SCRIPT>\n"
                        "<script data-src=\"x\">\r\nwindow.third = 3;\r\n</script>\n"
                        "<scripts>not a script</scripts>\n"
                        "</head><body><script src=/late.js></script></body></html>\n");
    // A .htm file counts as HTML and gets an entry with no sources. A .js file is never scanned,
    // even when its content looks like markup.
    testing::write_file(page / "docs" / "about.htm", "<p>No scripts here.</p>");
    testing::write_file(page / "main.js", "<script>not html</script>");
    const fs::path output = temp.root() / "assets.cpp";
    ASSERT_TRUE(
        testing::run_program({OSTREL_EMBED_ASSETS_BINARY, page.string(), output.string()}, {})
            .has_value());
    const std::string generated = testing::read_file(output);
    // The expected sources follow document order, separated by single spaces, and the third script
    // is hashed with its CRLF line ends turned into LF.
    const std::string index_sources = sha256_source("window.first = 1;") + " " +
                                      sha256_source("{\"imports\": {}}") + " " +
                                      sha256_source("\nwindow.third = 3;\n");
    EXPECT_NE(generated.find("{\"/index.html\", \"" + index_sources + "\"}"), std::string::npos)
        << generated.substr(generated.find("kScriptHashes"));
    EXPECT_NE(generated.find("{\"/docs/about.htm\", \"\"}"), std::string::npos);
    EXPECT_EQ(generated.find("\"/main.js\", \""), std::string::npos);
}

// An unclosed script element makes the tool fail, and it leaves no output file behind.
TEST(EmbedAssetsTool, RefusesAScriptElementThatDoesNotEnd) {
    testing::TempDataHome temp;
    const fs::path page = temp.root() / "page";
    fs::create_directories(page);
    testing::write_file(page / "index.html", "<script>window.x = 1;");
    const fs::path output = temp.root() / "assets.cpp";
    EXPECT_FALSE(
        testing::run_program({OSTREL_EMBED_ASSETS_BINARY, page.string(), output.string()}, {})
            .has_value());
    EXPECT_FALSE(fs::exists(output));
}

TEST(AssetProtocol, ContentTypesByExtension) {
    // Extensions match without regard to case, and a dot in a directory name is not an extension.
    // A missing or unknown extension gives application/octet-stream.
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
