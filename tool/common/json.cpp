/*
 * Streams JSON straight to a FILE, holding only the nesting depth, one has-value flag per level
 * and whether a key awaits its value. Every value, opening bracket and key passes through
 * beginValue, which decides on the comma, so callers need only make their calls in document order
 * after jsonStart. Nothing here checks that order or the result of a write.
 */
#include "common/json.h"

#include <algorithm>
#include <cinttypes>

namespace {

// A comma before every value of an array or object but its first.
void beginValue(JsonWriter& json) {
    // The key already wrote any comma, so its value only clears the mark: "b" in {"a":1,"b":2}
    // gets the comma, 2 does not.
    if (json.afterKey) {
        json.afterKey = false;
        return;
    }
    if (json.depth > 0) {
        // Depth 1 uses slot 0; depth 8 and deeper share slot 7, which keeps the index inside the
        // array.
        bool& hasValue = json.hasValue[std::min(json.depth, JsonWriter::kMaxDepth) - 1];
        if (hasValue) {
            std::fputc(',', json.out);
        }
        hasValue = true;
    }
}

void open(JsonWriter& json, char bracket) {
    beginValue(json);
    std::fputc(bracket, json.out);
    // Clears what an earlier sibling left in this slot, or the first value here would get a comma.
    if (json.depth < JsonWriter::kMaxDepth) {
        json.hasValue[json.depth] = false;
    }
    ++json.depth;
}

void close(JsonWriter& json, char bracket) {
    // The parent needs no update, for open already counted this bracket as its value.
    if (json.depth > 0) {
        --json.depth;
        std::fputc(bracket, json.out);
    }
}

// The length of the well-formed UTF-8 sequence at `bytes` (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF); 0 when there is none.
std::int32_t utf8Sequence(const unsigned char* bytes, std::int32_t length) {
    const unsigned char first = bytes[0];
    std::int32_t size = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (first < 0x80) {
        return 1;
    }
    if (first >= 0xC2 && first <= 0xDF) {
        size = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        size = 3;
        // E0 9F BF would be an overlong U+07FF, and ED A0 80 the surrogate U+D800.
        low = first == 0xE0 ? 0xA0 : 0x80;
        high = first == 0xED ? 0x9F : 0xBF;
    } else if (first >= 0xF0 && first <= 0xF4) {
        size = 4;
        low = first == 0xF0 ? 0x90 : 0x80;
        high = first == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end is refused without reading past
    // it.
    if (length < size || bytes[1] < low || bytes[1] > high) {
        return 0;
    }
    for (std::int32_t k = 2; k < size; ++k) {
        if (bytes[k] < 0x80 || bytes[k] > 0xBF) {
            return 0;
        }
    }
    return size;
}

}  // namespace

void jsonStart(JsonWriter& json, std::FILE* out) {
    json = {};
    json.out = out;
}

void jsonBeginObject(JsonWriter& json) {
    open(json, '{');
}

void jsonEndObject(JsonWriter& json) {
    close(json, '}');
}

void jsonBeginArray(JsonWriter& json) {
    open(json, '[');
}

void jsonEndArray(JsonWriter& json) {
    close(json, ']');
}

void jsonKey(JsonWriter& json, const char* key) {
    // Set the mark only after the string, which would otherwise consume it and lose its own comma.
    jsonString(json, key);
    std::fputc(':', json.out);
    json.afterKey = true;
}

void jsonString(JsonWriter& json, const char* bytes, std::int32_t length) {
    beginValue(json);
    const auto* at = reinterpret_cast<const unsigned char*>(bytes);
    std::fputc('"', json.out);
    // Bytes that need nothing done are written a stretch at a time.
    std::int32_t plainFrom = 0;
    auto writePlain = [&](std::int32_t end) {
        if (end > plainFrom) {
            std::fwrite(at + plainFrom, 1, static_cast<std::size_t>(end - plainFrom), json.out);
        }
    };
    for (std::int32_t i = 0; i < length;) {
        const unsigned char byte = at[i];
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            ++i;
            continue;
        }
        // A valid sequence joins the pending stretch; a bad byte is replaced alone, so E3 81 41
        // gives two U+FFFD, then A.
        const std::int32_t size = byte < 0x80 ? 0 : utf8Sequence(at + i, length - i);
        if (size > 0) {
            i += size;
            continue;
        }
        // The pending stretch must go out before the replacement to keep the order.
        writePlain(i);
        if (byte == '"' || byte == '\\') {
            std::fputc('\\', json.out);
            std::fputc(byte, json.out);
        } else if (byte < 0x80) {
            // Control characters as \u escapes, DEL too: output read on a terminal stays inert.
            std::fprintf(json.out, "\\u%04x", static_cast<unsigned>(byte));
        } else {
            std::fputs("\xEF\xBF\xBD", json.out);  // U+FFFD for a byte that is not UTF-8
        }
        ++i;
        plainFrom = i;
    }
    writePlain(length);
    std::fputc('"', json.out);
}

void jsonString(JsonWriter& json, const char* text) {
    std::int32_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    jsonString(json, text, length);
}

void jsonInteger(JsonWriter& json, std::int64_t value) {
    beginValue(json);
    std::fprintf(json.out, "%" PRId64, value);
}

void jsonBool(JsonWriter& json, bool value) {
    beginValue(json);
    std::fputs(value ? "true" : "false", json.out);
}

void jsonNull(JsonWriter& json) {
    beginValue(json);
    std::fputs("null", json.out);
}

void jsonEndLine(JsonWriter& json) {
    std::fputc('\n', json.out);
    json.afterKey = false;
}
