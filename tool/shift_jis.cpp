#include "shift_jis.h"

#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <cstdint>
#include <cstring>

namespace shift_jis {
namespace {

// Opened on first use and kept for the process: every name goes through the same one.
iconv_t converter() {
    static const iconv_t handle = iconv_open("UTF-8", "CP932");
    return handle;
}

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
    if (std::setlocale(LC_CTYPE, "") == nullptr) {
        return false;
    }
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

std::int32_t charToUtf8(const std::uint8_t* text, std::int32_t length, char* utf8,
                        std::int32_t& utf8Length) {
    utf8Length = 0;
    const iconv_t handle = converter();
    // iconv_open gives (iconv_t)-1 when the system cannot convert from code page 932.
    if (reinterpret_cast<std::intptr_t>(handle) == -1 || length < 1) {
        return 1;
    }
    const std::int32_t taken = isLeadByte(text[0]) && length >= 2 ? 2 : 1;
    char in[2] = {static_cast<char>(text[0]), static_cast<char>(taken == 2 ? text[1] : 0)};
    char* inAt = in;
    std::size_t inLeft = static_cast<std::size_t>(taken);
    char* outAt = utf8;
    std::size_t outLeft = kMaxUtf8Char;
    iconv(handle, nullptr, nullptr, nullptr, nullptr);  // a fresh state for each character
    if (iconv(handle, &inAt, &inLeft, &outAt, &outLeft) == static_cast<std::size_t>(-1) ||
        inLeft != 0 || outAt == utf8) {
        return 1;
    }
    const auto produced = static_cast<std::int32_t>(outAt - utf8);
    if (isControl(utf8, produced)) {
        return 1;
    }
    utf8Length = produced;
    return taken;
}

}  // namespace shift_jis
