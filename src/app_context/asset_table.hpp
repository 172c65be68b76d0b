#pragma once
// The page's files, embedded in the program at build time as brotli streams,
// and the answers the asset protocol gives for them.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

struct EmbeddedAsset {
    std::string_view path;            // "/index.html", "/assets/…": leading slash
    const unsigned char* compressed;  // a brotli stream (RFC 7932)
    std::size_t compressed_size;
    std::size_t original_size;  // bytes of the file itself
};

// The table generated from dist/ when the program was built, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

// The inline scripts of one HTML file of the page, as the content security
// policy names them.
struct InlineScriptHashes {
    std::string_view path;     // "/index.html"
    std::string_view sources;  // "'sha256-…' 'sha256-…'", blank-separated; empty for none
};

// One entry for each HTML file of the table, computed from dist/ when the
// program was built, sorted by path.
std::span<const InlineScriptHashes> inline_script_hashes();

// The entry for a path, or null.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// The file bytes of an entry; nothing when its stream does not decode to
// exactly original_size bytes.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

// The content type for a file name, chosen by its extension.
std::string content_type_for(std::string_view path);

// One answer of the asset protocol.
struct AssetAnswer {
    int status = 200;
    std::string reason;  // "OK", "Not Found", ...
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included
    std::string body;
};

// Answers a request path of the page's origin: "/" means "/index.html"; HTML
// answers carry the content security policy, whose script-src names the
// document's own inline scripts (from script_hashes), so that no other inline
// script runs; a path outside the table (or an entry that cannot be decoded)
// gets a plain-text error answer.
AssetAnswer answer_asset_request(std::span<const EmbeddedAsset> table, std::string_view path,
                                 std::string_view content_security_policy,
                                 std::span<const InlineScriptHashes> script_hashes = {});

}  // namespace ostrel
