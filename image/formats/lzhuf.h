// LZHUF: LZSS over a 4 KiB window, its literals and match lengths coded by an adaptive Huffman
// tree and the upper bits of its match positions by a fixed code, as Teledisk's advanced
// compression stores everything after a file's header. The state is fixed in size and read
// onward only: reading an earlier byte again means starting over.
#pragma once

#include <cstdint>

#include "../io/byte_source.h"

// start() sets every member before any other call reads one.
// cppcheck-suppress noConstructor
class LzhufStream {
  public:
    static constexpr std::int32_t kWindow = 4096;
    static constexpr std::int32_t kLookAhead = 60;
    static constexpr std::int32_t kThreshold = 2;
    // Literals 0-255, then match lengths 3 to 60.
    static constexpr std::int32_t kSymbols = 256 - kThreshold + kLookAhead;
    static constexpr std::int32_t kTreeSize = 2 * kSymbols - 1;
    static constexpr std::int32_t kRoot = kTreeSize - 1;

    // Starts unpacking the compressed bytes of the open file from `offset` on.
    void start(std::int64_t offset);
    // Unpacked bytes produced so far.
    std::int64_t position() const { return produced_; }
    // Writes the next `length` unpacked bytes into `out` (null: drops them). Returns how many:
    // fewer once the compressed bytes are used up.
    std::int32_t read(ByteSource& source, std::uint8_t* out, std::int32_t length);

  private:
    static constexpr std::int32_t kInputBytes = 4096;

    // Holds at least 57 bits, zeros past the end of the file.
    void fill(ByteSource& source);
    void take(std::int32_t count);
    std::int32_t decodeSymbol(ByteSource& source);
    std::int32_t decodePosition(ByteSource& source);
    void update(std::int32_t symbol);
    void rebuild();

    // The compressed bytes: the next one's offset in the file, and a copy of those around it.
    std::int64_t input_;
    std::int64_t inputStart_;
    std::int32_t inputLength_;
    std::uint8_t inputBytes_[kInputBytes];
    std::uint64_t bits_;     // the next bits, the earliest in bit 63
    std::int32_t bitCount_;  // how many of them are held
    std::int32_t padBits_;   // of them, the zeros that stand past the end of the file
    std::int64_t produced_;
    std::int32_t at_;  // where the next unpacked byte goes in the window
    // A match being copied: where its next byte lies in the window, and how many are left.
    std::int32_t copyFrom_;
    std::int32_t copyLeft_;
    std::uint8_t window_[kWindow];
    std::uint16_t frequency_[kTreeSize + 1];
    std::int16_t parent_[kTreeSize + kSymbols];
    std::int16_t child_[kTreeSize];
};
