// d88ls's JSON read back with a real parser. The parser is compiled without libFuzzer's
// coverage (see CMakeLists.txt): its branches say nothing of d88ls's, and tracing them would
// take a quarter of each run.
#pragma once

#include <cstdint>
#include <string>

namespace fuzzd88 {

// How many lines `text` holds, each one whole JSON object; -1 when one is not, or the text does
// not end with a newline.
std::int64_t countJsonObjectLines(const std::string& text);

}  // namespace fuzzd88
