#include "api_client/utf8_lossy.hpp"

#include <cstddef>

namespace ostrel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Range {
    unsigned char low;
    unsigned char high;
};

// The well-formed UTF-8 byte sequences: the number of bytes after the lead
// byte, and the range allowed for the first of them (the rest are 80..BF).
bool sequence_shape(unsigned char lead, std::size_t& trailing, Range& second) {
    second = {0x80, 0xBF};
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
    } else if (lead == 0xE0) {
        trailing = 2;
        second = {0xA0, 0xBF};
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        trailing = 2;
    } else if (lead == 0xED) {
        trailing = 2;
        second = {0x80, 0x9F};
    } else if (lead == 0xF0) {
        trailing = 3;
        second = {0x90, 0xBF};
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        trailing = 3;
    } else if (lead == 0xF4) {
        trailing = 3;
        second = {0x80, 0x8F};
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        std::size_t trailing = 0;
        Range range{};
        if (!sequence_shape(lead, trailing, range)) {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t taken = 1;
        while (taken <= trailing && i + taken < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[i + taken]);
            if (next < range.low || next > range.high) break;
            range = {0x80, 0xBF};
            ++taken;
        }
        if (taken == trailing + 1) {
            out.append(bytes.substr(i, taken));
        } else {
            // The bytes taken so far are a maximal ill-formed subpart; the
            // byte that broke the sequence starts afresh.
            out += kReplacement;
        }
        i += taken;
    }
    return out;
}

}  // namespace ostrel
