#include "main/text_case.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <memory>

namespace ostrel {
namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

std::string to_upper_unicode(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 3)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: no language-specific rules such as the Turkish dotted I.
    std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) return std::string(text);

    // Upper-casing grows UTF-8 text at most threefold; retry with the size
    // ICU asks for if that ever falls short.
    std::string upper(text.size() * 3, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t length =
            ucasemap_utf8ToUpper(map.get(), upper.data(), static_cast<int32_t>(upper.size()),
                                 text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            upper.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        upper.resize(static_cast<std::size_t>(length));
        return upper;
    }
    return std::string(text);
}

}  // namespace ostrel
