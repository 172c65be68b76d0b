// Writes the embedded asset table: every file under the page folder, keyed by
// its path below that folder with a leading slash, stored as a brotli stream;
// and, for each HTML file, the SHA-256 hash sources of its inline scripts,
// which the content security policy of that document names.
//
// Usage: ostrel_embed_assets <page folder> <output .cpp>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string path;
    std::vector<unsigned char> original;
    std::vector<unsigned char> compressed;
};

bool is_html(const std::string& path) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.ends_with(".html") || lower.ends_with(".htm");
}

// Case-insensitive search for an ASCII word.
std::size_t find_word(const std::string& text, std::string_view word, std::size_t from) {
    auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                          word.begin(), word.end(), [](char a, char b) {
                              return std::tolower(static_cast<unsigned char>(a)) ==
                                     std::tolower(static_cast<unsigned char>(b));
                          });
    return it == text.end() ? std::string::npos : static_cast<std::size_t>(it - text.begin());
}

// Whether a start tag's attributes (the text between "<script" and ">")
// include src, which makes the element an external script.
bool has_src_attribute(const std::string& attributes) {
    static const std::regex quoted(R"("[^"]*"|'[^']*')");
    static const std::regex src(R"((^|[\s/])src(\s|=|/|$))", std::regex::icase);
    return std::regex_search(std::regex_replace(attributes, quoted, ""), src);
}

// The text of every script element without a src attribute, in document order.
// A document that cannot be read this way (a start tag or an element that
// does not end) is an error, so that no inline script goes unhashed.
bool inline_scripts(const std::string& html, std::vector<std::string>& scripts) {
    std::size_t at = 0;
    while ((at = find_word(html, "<script", at)) != std::string::npos) {
        const std::size_t after_name = at + 7;
        if (after_name < html.size() &&
            !std::isspace(static_cast<unsigned char>(html[after_name])) &&
            html[after_name] != '>' && html[after_name] != '/') {
            at = after_name;  // another element, such as <scripts>
            continue;
        }
        // The end of the start tag, past quoted attribute values.
        std::size_t i = after_name;
        char quote = 0;
        for (; i < html.size(); ++i) {
            if (quote != 0) {
                if (html[i] == quote) quote = 0;
            } else if (html[i] == '"' || html[i] == '\'') {
                quote = html[i];
            } else if (html[i] == '>') {
                break;
            }
        }
        if (i >= html.size()) return false;
        const std::string attributes = html.substr(after_name, i - after_name);
        const std::size_t content_start = i + 1;
        const std::size_t end = find_word(html, "</script", content_start);
        if (end == std::string::npos) return false;
        if (!has_src_attribute(attributes)) {
            scripts.push_back(html.substr(content_start, end - content_start));
        }
        at = end + 8;
    }
    return true;
}

// "'sha256-<base64 of the digest>'" of a script's text as the browser reads
// it: with its line ends made line feeds, as HTML parsing does.
std::string hash_source(const std::string& source) {
    std::string script = std::regex_replace(source, std::regex("\r\n?"), "\n");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), written) + "'";
}

std::vector<unsigned char> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}

bool compress(Entry& entry) {
    std::size_t size = BrotliEncoderMaxCompressedSize(entry.original.size());
    if (size == 0) size = entry.original.size() + 1024;
    entry.compressed.resize(size);
    // Incompressible files (images) come out as uncompressed meta-blocks.
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               entry.original.size(), entry.original.data(), &size,
                               entry.compressed.data())) {
        return false;
    }
    entry.compressed.resize(size);
    return true;
}

std::string cpp_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <page folder> <output .cpp>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path output = argv[2];

    std::vector<Entry> entries;
    // path, hash sources separated by blanks
    std::vector<std::pair<std::string, std::string>> script_hashes;
    std::error_code ec;
    if (fs::is_directory(root, ec)) {
        for (auto it = fs::recursive_directory_iterator(root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            const fs::path relative = fs::relative(it->path(), root);
            const std::string name = relative.generic_string();
            if (name.empty() || name.front() == '.') continue;  // editor and VCS droppings
            Entry entry;
            entry.path = "/" + name;
            entry.original = read_bytes(it->path());
            if (!compress(entry)) {
                std::fprintf(stderr, "cannot compress %s\n", it->path().c_str());
                return 1;
            }
            if (is_html(entry.path)) {
                std::vector<std::string> scripts;
                const std::string html(entry.original.begin(), entry.original.end());
                if (!inline_scripts(html, scripts)) {
                    std::fprintf(stderr, "cannot find the end of a script element in %s\n",
                                 it->path().c_str());
                    return 1;
                }
                std::string sources;
                for (const auto& script : scripts) {
                    sources += (sources.empty() ? "" : " ") + hash_source(script);
                }
                script_hashes.emplace_back(entry.path, std::move(sources));
            }
            entries.push_back(std::move(entry));
        }
    }
    if (ec) {
        std::fprintf(stderr, "cannot read %s: %s\n", root.c_str(), ec.message().c_str());
        return 1;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.path < b.path; });
    std::sort(script_hashes.begin(), script_hashes.end());

    std::ostringstream out;
    out << "// Generated by ostrel_embed_assets from the page folder. Do not edit.\n"
           "#include \"app_context/asset_table.hpp\"\n\n"
           "namespace ostrel {\nnamespace {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "const unsigned char kAsset" << i << "[] = {";
        const auto& bytes = entries[i].compressed;
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            if (k % 20 == 0) out << "\n   ";
            out << ' ' << static_cast<unsigned>(bytes[k]) << ',';
        }
        out << "\n};\n";
    }
    if (!entries.empty()) {
        out << "const EmbeddedAsset kAssets[] = {\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            out << "    {" << cpp_string(entries[i].path) << ", kAsset" << i << ", sizeof kAsset"
                << i << ", " << entries[i].original.size() << "},\n";
        }
        out << "};\n";
    }
    if (!script_hashes.empty()) {
        out << "const InlineScriptHashes kScriptHashes[] = {\n";
        for (const auto& [path, sources] : script_hashes) {
            out << "    {" << cpp_string(path) << ", " << cpp_string(sources) << "},\n";
        }
        out << "};\n";
    }
    out << "}  // namespace\n\nstd::span<const EmbeddedAsset> embedded_assets() {\n";
    out << (entries.empty() ? "    return {};\n" : "    return kAssets;\n");
    out << "}\n\nstd::span<const InlineScriptHashes> inline_script_hashes() {\n";
    out << (script_hashes.empty() ? "    return {};\n" : "    return kScriptHashes;\n");
    out << "}\n\n}  // namespace ostrel\n";

    // Rewrite only on change, so an unchanged page does not rebuild its users.
    const std::string text = out.str();
    {
        std::ifstream existing(output, std::ios::binary);
        std::string old((std::istreambuf_iterator<char>(existing)),
                        std::istreambuf_iterator<char>());
        if (existing && old == text) return 0;
    }
    fs::create_directories(output.parent_path(), ec);
    const fs::path temp = output.string() + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", temp.c_str());
            return 1;
        }
    }
    fs::rename(temp, output, ec);
    if (ec) {
        std::fprintf(stderr, "cannot write %s: %s\n", output.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
