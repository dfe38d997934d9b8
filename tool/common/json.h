// The one JSON writer of the tools: values written in order onto a stream, commas and
// nesting kept here, every string escaped per RFC 8259 and made valid UTF-8, so whatever
// bytes a file or a path holds, the output parses.
#pragma once

#include <cstdint>
#include <cstdio>

struct JsonWriter {
    static constexpr std::int32_t kMaxDepth = 8;

    std::FILE* out;
    std::int32_t depth;
    // Per open array or object: whether a value has been written in it.
    bool hasValue[kMaxDepth];
    bool afterKey;  // a key was written; its value comes next, with no comma
};

void jsonStart(JsonWriter& json, std::FILE* out);
// Opens an object or an array as the next value. The tools nest at most kMaxDepth deep; past
// that, commas are no longer kept apart per level.
void jsonBeginObject(JsonWriter& json);
void jsonEndObject(JsonWriter& json);
void jsonBeginArray(JsonWriter& json);
void jsonEndArray(JsonWriter& json);
// A key of the open object; its value follows.
void jsonKey(JsonWriter& json, const char* key);
// `length` bytes as a string: bytes that are not UTF-8 become U+FFFD.
void jsonString(JsonWriter& json, const char* bytes, std::int32_t length);
void jsonString(JsonWriter& json, const char* text);  // NUL-terminated
void jsonInteger(JsonWriter& json, std::int64_t value);
void jsonBool(JsonWriter& json, bool value);
void jsonNull(JsonWriter& json);
// Ends a top-level value with a newline (JSON Lines).
void jsonEndLine(JsonWriter& json);
