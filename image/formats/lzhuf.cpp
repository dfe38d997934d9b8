#include "formats/lzhuf.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::int32_t kWindowMask = LzhufStream::kWindow - 1;
constexpr std::int32_t kHeldBits = 64;
// A node whose frequency reaches this halves every frequency: the tree adapts to recent data.
constexpr std::uint16_t kMostFrequency = 0x8000;

// The upper 6 bits of a match position are coded with 3 to 8 bits: how many for each value.
constexpr std::array<std::uint8_t, 64> kPositionCodeLengths = {
    3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

// For each value of a match position's first byte: the upper 6 bits it stands for, and the
// length of the code those bits start with.
struct PositionCodes {
    std::array<std::uint8_t, 256> upper;
    std::array<std::uint8_t, 256> length;
};

constexpr PositionCodes makePositionCodes() {
    PositionCodes codes{};
    std::int32_t next = 0;
    for (std::int32_t value = 0; value < 64; ++value) {
        const std::int32_t length = kPositionCodeLengths[value];
        // A code of `length` bits leads 256 >> length of the first byte's values.
        for (std::int32_t k = 0; k < (256 >> length); ++k, ++next) {
            codes.upper[next] = static_cast<std::uint8_t>(value);
            codes.length[next] = static_cast<std::uint8_t>(length);
        }
    }
    return codes;
}

constexpr PositionCodes kPositionCodes = makePositionCodes();
static_assert(kPositionCodes.length[255] == 8, "the position codes fill the byte");

}  // namespace

void LzhufStream::start(std::int64_t offset) {
    input_ = offset;
    inputStart_ = offset;
    inputLength_ = 0;
    padBits_ = 0;
    bits_ = 0;
    bitCount_ = 0;
    produced_ = 0;
    at_ = kWindow - kLookAhead;
    copyFrom_ = 0;
    copyLeft_ = 0;
    std::memset(window_, ' ', sizeof window_);
    for (std::int32_t i = 0; i < kSymbols; ++i) {
        frequency_[i] = 1;
        child_[i] = static_cast<std::int16_t>(i + kTreeSize);
        parent_[i + kTreeSize] = static_cast<std::int16_t>(i);
    }
    for (std::int32_t i = 0, node = kSymbols; node <= kRoot; i += 2, ++node) {
        frequency_[node] = static_cast<std::uint16_t>(frequency_[i] + frequency_[i + 1]);
        child_[node] = static_cast<std::int16_t>(i);
        parent_[i] = parent_[i + 1] = static_cast<std::int16_t>(node);
    }
    frequency_[kTreeSize] = 0xFFFF;  // stops the search for a node's new place
    parent_[kRoot] = 0;
}

void LzhufStream::fill(ByteSource& source) {
    while (bitCount_ <= kHeldBits - 8) {
        if (input_ - inputStart_ >= inputLength_) {
            const std::uint8_t* bytes = nullptr;
            inputStart_ = input_;
            inputLength_ = source.at(input_, kInputBytes, bytes, ByteSource::kTableWindow);
            if (inputLength_ > 0) {
                std::memcpy(inputBytes_, bytes, static_cast<std::size_t>(inputLength_));
            }
        }
        std::uint64_t byte = 0;
        if (input_ - inputStart_ < inputLength_) {
            byte = inputBytes_[input_ - inputStart_];
            ++input_;
        } else {
            padBits_ += 8;  // past the end: zeros, as the writer padded its last byte
        }
        bits_ |= byte << (kHeldBits - 8 - bitCount_);
        bitCount_ += 8;
    }
}

void LzhufStream::take(std::int32_t count) {
    bits_ <<= count;
    bitCount_ -= count;
    padBits_ = std::min(padBits_, bitCount_);
}

// Walks the tree from the root by the bits held, which are almost always enough for a code.
std::int32_t LzhufStream::decodeSymbol(ByteSource& source) {
    fill(source);
    std::uint64_t bits = bits_;
    std::int32_t used = 0;
    std::int32_t node = child_[kRoot];
    while (node < kTreeSize) {
        if (used == bitCount_) {
            take(used);
            fill(source);
            bits = bits_;
            used = 0;
        }
        node = child_[node + static_cast<std::int32_t>(bits >> (kHeldBits - 1))];
        bits <<= 1;
        ++used;
    }
    take(used);
    const std::int32_t symbol = node - kTreeSize;
    update(symbol);
    return symbol;
}

std::int32_t LzhufStream::decodePosition(ByteSource& source) {
    fill(source);
    const auto first = static_cast<std::int32_t>(bits_ >> (kHeldBits - 8));
    const std::int32_t extra = kPositionCodes.length[first] - 2;
    // The code's first byte, then as many bits more as its length takes beyond 2.
    const auto code = static_cast<std::int32_t>(bits_ >> (kHeldBits - 8 - extra));
    take(8 + extra);
    return kPositionCodes.upper[first] << 6 | (code & 0x3F);
}

// Rebuilds the tree with every frequency halved, the leaves kept in their order.
void LzhufStream::rebuild() {
    std::int32_t leaves = 0;
    for (std::int32_t node = 0; node < kTreeSize; ++node) {
        if (child_[node] >= kTreeSize) {
            frequency_[leaves] = static_cast<std::uint16_t>((frequency_[node] + 1) / 2);
            child_[leaves] = child_[node];
            ++leaves;
        }
    }
    for (std::int32_t i = 0, node = kSymbols; node < kTreeSize; i += 2, ++node) {
        const auto sum = static_cast<std::uint16_t>(frequency_[i] + frequency_[i + 1]);
        std::int32_t place = node - 1;
        while (sum < frequency_[place]) {
            --place;
        }
        ++place;
        std::memmove(frequency_ + place + 1, frequency_ + place,
                     sizeof frequency_[0] * static_cast<std::size_t>(node - place));
        frequency_[place] = sum;
        std::memmove(child_ + place + 1, child_ + place,
                     sizeof child_[0] * static_cast<std::size_t>(node - place));
        child_[place] = static_cast<std::int16_t>(i);
    }
    for (std::int32_t node = 0; node < kTreeSize; ++node) {
        const std::int32_t child = child_[node];
        parent_[child] = static_cast<std::int16_t>(node);
        if (child < kTreeSize) {
            parent_[child + 1] = static_cast<std::int16_t>(node);
        }
    }
}

// Counts one more of `symbol`, moving each node on its path up past the nodes it now
// outnumbers, so the tree stays ordered by frequency.
void LzhufStream::update(std::int32_t symbol) {
    if (frequency_[kRoot] == kMostFrequency) {
        rebuild();
    }
    std::int32_t node = parent_[symbol + kTreeSize];
    do {
        const std::uint16_t count = ++frequency_[node];
        std::int32_t swap = node + 1;
        if (count > frequency_[swap]) {
            // Frequencies rise with the node's place, in runs of equal ones as long as half
            // the tree: the last node the count now passes is searched by halves.
            std::int32_t high = kTreeSize;  // its stop value passes every count
            while (high - swap > 1) {
                const std::int32_t middle = (swap + high) / 2;
                if (count > frequency_[middle]) {
                    swap = middle;
                } else {
                    high = middle;
                }
            }
            frequency_[node] = frequency_[swap];
            frequency_[swap] = count;
            const std::int32_t moved = child_[node];
            parent_[moved] = static_cast<std::int16_t>(swap);
            if (moved < kTreeSize) {
                parent_[moved + 1] = static_cast<std::int16_t>(swap);
            }
            const std::int32_t other = child_[swap];
            child_[swap] = static_cast<std::int16_t>(moved);
            parent_[other] = static_cast<std::int16_t>(node);
            if (other < kTreeSize) {
                parent_[other + 1] = static_cast<std::int16_t>(node);
            }
            child_[node] = static_cast<std::int16_t>(other);
            node = swap;
        }
        node = parent_[node];
    } while (node != 0);
}

std::int32_t LzhufStream::read(ByteSource& source, std::uint8_t* out, std::int32_t length) {
    std::int32_t done = 0;
    while (done < length) {
        std::uint8_t byte = 0;
        if (copyLeft_ > 0) {
            byte = window_[copyFrom_];
            copyFrom_ = (copyFrom_ + 1) & kWindowMask;
            --copyLeft_;
        } else {
            fill(source);
            if (bitCount_ == padBits_) {
                break;  // every bit of the file is used
            }
            const std::int32_t symbol = decodeSymbol(source);
            if (symbol < 256) {
                byte = static_cast<std::uint8_t>(symbol);
            } else {
                copyFrom_ = (at_ - decodePosition(source) - 1) & kWindowMask;
                copyLeft_ = symbol - 255 + kThreshold;
                continue;
            }
        }
        window_[at_] = byte;
        at_ = (at_ + 1) & kWindowMask;
        if (out != nullptr) {
            out[done] = byte;
        }
        ++done;
        ++produced_;
    }
    return done;
}
