/*
 * Serves the page's embedded files. A request path is looked up in the generated table, its brotli
 * stream is expanded to the recorded size, and a content type is picked from the extension. HTML
 * answers get a policy built for that document by with_script_hashes, from the shared policy and
 * the document's inline-script hashes. Lookup and decoding failures become plain-text 404 and 500
 * answers, never errors.
 */
#include "app_context/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

#include "app_context/content_security_policy.hpp"

namespace ostrel {

// Linear scan comparing the whole path byte for byte, so "/Index.html" or "/index.html?x" finds
// nothing; if a path appeared twice the first entry wins.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const EmbeddedAsset& asset) { return asset.path == path; });
    return it == table.end() ? nullptr : &*it;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
    // The buffer is sized from the table's recorded size. The decoder reports failure when the
    // stream needs more room, and the size check below rejects a stream that ends short, so a
    // returned value always holds exactly original_size bytes.
    std::string bytes(asset.original_size, '\0');
    std::size_t size = bytes.size();
    auto* out = reinterpret_cast<std::uint8_t*>(bytes.data());
    if (BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &size, out) !=
        BROTLI_DECODER_RESULT_SUCCESS) {
        return std::nullopt;
    }
    if (size != asset.original_size) return std::nullopt;
    return bytes;
}

std::string content_type_for(std::string_view path) {
    // Only a dot in the last path segment counts: "/a.b/readme" gives application/octet-stream,
    // while "/assets/App.JS" is lowercased to "js" and gives text/javascript.
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html"},        {"htm", "text/html"},    {"js", "text/javascript"},
        {"mjs", "text/javascript"},   {"css", "text/css"},     {"json", "application/json"},
        {"map", "application/json"},  {"png", "image/png"},    {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},    {"webp", "image/webp"},
        {"svg", "image/svg+xml"},     {"ico", "image/x-icon"}, {"woff", "font/woff"},
        {"woff2", "font/woff2"},      {"ttf", "font/ttf"},     {"otf", "font/otf"},
        {"wasm", "application/wasm"}, {"txt", "text/plain"},   {"md", "text/markdown"},
        {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},
    };
    for (const auto& [extension, type] : kTypes) {
        if (ext == extension) return std::string(type);
    }
    return "application/octet-stream";
}

AssetAnswer answer_asset_request(std::span<const EmbeddedAsset> table, std::string_view path,
                                 std::string_view content_security_policy,
                                 std::span<const InlineScriptHashes> script_hashes) {
    // An empty path and "/" are the only aliases; every other path must match a table entry
    // exactly.
    if (path.empty() || path == "/") path = "/index.html";
    AssetAnswer answer;
    const EmbeddedAsset* asset = find_asset(table, path);
    std::optional<std::string> bytes;
    if (asset != nullptr) bytes = decompress_asset(*asset);
    // A missing entry and an undecodable one share this branch, and asset tells them apart as 404
    // or 500; error answers carry no content security policy header.
    if (!bytes) {
        answer.status = asset == nullptr ? 404 : 500;
        answer.reason = asset == nullptr ? "Not Found" : "Internal Server Error";
        answer.content_type = "text/plain; charset=utf-8";
        answer.body = asset == nullptr ? "Not found: " + std::string(path)
                                       : "Cannot decode the embedded file " + std::string(path);
        answer.headers.emplace_back("Content-Type", answer.content_type);
        return answer;
    }
    answer.reason = "OK";
    answer.content_type = content_type_for(path);
    answer.body = std::move(*bytes);
    answer.headers.emplace_back("Content-Type", answer.content_type);
    // Both .html and .htm reach here, since content_type_for maps each to text/html.
    if (answer.content_type == "text/html") {
        auto own = std::find_if(script_hashes.begin(), script_hashes.end(),
                                [&](const InlineScriptHashes& h) { return h.path == path; });
        // An HTML file with no entry in script_hashes passes an empty view, which
        // with_script_hashes replaces with kEmptyScriptHashSource, so no inline script runs in it
        // either.
        answer.headers.emplace_back(
            "Content-Security-Policy",
            with_script_hashes(content_security_policy,
                               own == script_hashes.end() ? std::string_view() : own->sources));
    }
    return answer;
}

}  // namespace ostrel
