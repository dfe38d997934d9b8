/*
 * Walks the text newline by newline, and nlohmann::json checks each piece without building a
 * value.
 */
#include "json_lines.h"

#include <nlohmann/json.hpp>

namespace fuzzd88 {

std::int64_t countJsonObjectLines(const std::string& text) {
    std::int64_t lines = 0;
    for (std::size_t at = 0; at < text.size(); ++lines) {
        const std::size_t end = text.find('\n', at);
        // accept() passes arrays and bare numbers too, so the brace test demands an object; an
        // empty line fails it.
        if (end == std::string::npos || text[at] != '{' ||
            !nlohmann::json::accept(text.begin() + static_cast<std::ptrdiff_t>(at),
                                    text.begin() + static_cast<std::ptrdiff_t>(end))) {
            return -1;
        }
        at = end + 1;
    }
    return lines;
}

}  // namespace fuzzd88
