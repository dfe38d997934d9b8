// Shift_JIS (code page 932) text, as disk names hold it, shown as UTF-8 where the user's
// terminal takes UTF-8. The interface is bytes in, UTF-8 bytes out, whatever the system's
// conversion behind it.
#pragma once

#include <cstdint>

namespace shift_jis {

// Room for the UTF-8 form of one character.
constexpr std::int32_t kMaxUtf8Char = 4;

// True when the locale's character set (LC_CTYPE, as the environment sets it) is UTF-8.
bool localeIsUtf8();

// Converts the one character at `text` (`length` bytes are there, at least 1) into UTF-8 at
// `utf8` and sets `utf8Length`; returns how many bytes of `text` it took (1 or 2). A character
// that does not convert (a lead byte without its trail byte, an unassigned code, or a code that
// would come out as a control character) gives utf8Length 0 and takes 1 byte, so the caller
// shows that byte as it likes and goes on with the next.
std::int32_t charToUtf8(const std::uint8_t* text, std::int32_t length, char* utf8,
                        std::int32_t& utf8Length);

}  // namespace shift_jis
