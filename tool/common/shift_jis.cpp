#include "common/shift_jis.h"

#include <cstdint>

#include "common/platform.h"

namespace shift_jis {
namespace {

bool isLeadByte(std::uint8_t byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, as C2 80 to C2 9F) could drive a
// terminal.
bool isControl(const char* utf8, std::int32_t length) {
    const auto first = static_cast<unsigned char>(utf8[0]);
    if (length == 1) {
        return first < 0x20 || first == 0x7F;
    }
    return length == 2 && first == 0xC2 && static_cast<unsigned char>(utf8[1]) < 0xA0;
}

}  // namespace

bool localeIsUtf8() {
    return platform::terminalTakesUtf8();
}

std::int32_t charToUtf8(const std::uint8_t* text, std::int32_t length, char* utf8,
                        std::int32_t& utf8Length) {
    utf8Length = 0;
    if (length < 1) {
        return 1;
    }
    const std::int32_t taken = isLeadByte(text[0]) && length >= 2 ? 2 : 1;
    const std::int32_t produced = platform::cp932ToUtf8(text, taken, utf8);
    if (produced == 0) {
        return 1;
    }
    if (isControl(utf8, produced)) {
        return 1;
    }
    utf8Length = produced;
    return taken;
}

}  // namespace shift_jis
