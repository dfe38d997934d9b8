// The files a run writes, as sha256sum lines.
#include <cstdint>
#include <cstdio>

#include "common/messages.h"
#include "d88ls/render.h"

namespace listing {

void renderSums(const RunListing& run) {
    RunName names[kFileSlotCount] = {};
    runNames(names);
    for (std::int32_t i = 0; i < kFileSlotCount; ++i) {
        // The written flag belongs to a unit but the digest to a file slot; names[i].unit joins
        // them. A slot without a valid digest gets no line.
        if (run.units[names[i].unit].written && run.keptDigestValid[i]) {
            // Two hex digits a byte, and the terminating NUL.
            char hex[2 * kDigestSize + 1];
            toHex(run.keptDigests[i], kDigestSize, hex);
            std::printf(message::ls::kSumLine, hex, names[i].text);
        }
    }
}

}  // namespace listing
