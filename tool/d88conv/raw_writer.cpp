#include "d88conv/raw_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/command_line.h"
#include "common/messages.h"
#include "d88conv/output_stream.h"
#include "sector.h"

namespace rawwriter {
namespace {

// The largest sector a raw image takes: 16 KiB, far past any a drive writes on these disks.
constexpr std::int32_t kLargestSizeCode = 7;

// What the first pass found of each track holding records.
struct TrackShape {
    bool present;
    std::int32_t firstSector;
    std::int32_t lastSector;
    std::int32_t sizeCode;
};
TrackShape g_shapes[sector::kTrackCount];

// The record taken for each R of the track being read: its first good copy, else its first.
std::int32_t g_taken[256];

// A good copy's data, to compare with another.
std::uint8_t g_copy[2][128 << kLargestSizeCode];

std::int32_t fieldOf(std::uint32_t id, std::int32_t shift) {
    return static_cast<std::int32_t>((id >> shift) & 0xFF);
}

Outcome misfit(std::int32_t track, const char* reason) {
    printMessage(stderr, message::conv::kRawMisfit, static_cast<int>(track), reason);
    return Outcome::Refused;
}

// Fills g_taken for the track's records: -1 for an R it does not hold.
void takeRecords(const SectorRecord* records, std::int32_t count) {
    std::fill(g_taken, g_taken + 256, -1);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t r = fieldOf(records[i].id, 8);
        const std::int32_t taken = g_taken[r];
        if (taken < 0 || (isMarkedBad(records[taken].status) && !isMarkedBad(records[i].status))) {
            g_taken[r] = i;
        }
    }
}

bool sameData(const SectorRecord& first, const SectorRecord& other, std::int32_t sectorBytes) {
    const std::int32_t firstLength = g_input.readRecordData(first, g_copy[0], sectorBytes);
    return g_input.readRecordData(other, g_copy[1], sectorBytes) == firstLength &&
           std::memcmp(g_copy[0], g_copy[1], static_cast<std::size_t>(firstLength)) == 0;
}

// Notes the track's shape; Refused when its records are of several size codes, too large, or
// hold good copies of one R whose data differ.
Outcome shapeTrack(std::int32_t track, TrackShape& shape) {
    const SectorRecord* records = nullptr;
    const std::int32_t count = g_input.trackRecords(track, records);
    if (g_input.error() != 0) {
        return Outcome::InputFailed;
    }
    if (count == 0) {
        return Outcome::Written;
    }
    shape = {true, 255, 0, fieldOf(records[0].id, 0)};
    char reason[80];
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t r = fieldOf(records[i].id, 8);
        const std::int32_t n = fieldOf(records[i].id, 0);
        if (n != shape.sizeCode) {
            std::snprintf(reason, sizeof reason, message::conv::kMisfitMixedSizes,
                          static_cast<int>(shape.sizeCode), static_cast<int>(n));
            return misfit(track, reason);
        }
        shape.firstSector = std::min(shape.firstSector, r);
        shape.lastSector = std::max(shape.lastSector, r);
    }
    if (shape.sizeCode > kLargestSizeCode) {
        std::snprintf(reason, sizeof reason, message::conv::kMisfitLarge,
                      static_cast<int>(shape.sizeCode));
        return misfit(track, reason);
    }
    takeRecords(records, count);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t r = fieldOf(records[i].id, 8);
        const SectorRecord& taken = records[g_taken[r]];
        if (g_taken[r] == i || isMarkedBad(records[i].status) || isMarkedBad(taken.status) ||
            sameData(taken, records[i], 128 << shape.sizeCode)) {
            continue;
        }
        std::int32_t goodCopies = 0;
        for (std::int32_t k = 0; k < count; ++k) {
            goodCopies += fieldOf(records[k].id, 8) == r && !isMarkedBad(records[k].status) ? 1 : 0;
        }
        std::snprintf(reason, sizeof reason, message::conv::kMisfitCopies, static_cast<int>(r),
                      static_cast<int>(goodCopies));
        return misfit(track, reason);
    }
    return g_input.error() != 0 ? Outcome::InputFailed : Outcome::Written;
}

bool sameShape(const TrackShape& a, const TrackShape& b) {
    return a.firstSector == b.firstSector && a.lastSector == b.lastSector &&
           a.sizeCode == b.sizeCode;
}

// The disk's shape: the one most tracks have (the earliest of equals), so that a track a
// sector short, or one with a sector of its own, stands out against it.
const TrackShape* commonShape() {
    const TrackShape* best = nullptr;
    std::int32_t bestCount = 0;
    for (const TrackShape& candidate : g_shapes) {
        if (!candidate.present) {
            continue;
        }
        std::int32_t count = 0;
        for (const TrackShape& other : g_shapes) {
            count += other.present && sameShape(other, candidate) ? 1 : 0;
        }
        if (count > bestCount) {
            best = &candidate;
            bestCount = count;
        }
    }
    return best;
}

// Writes track `track` (cylinder c, head h) of the plan: its sectors in R order, zeros for
// those it lacks (all of an absent track's, or of one known to hold no record).
Outcome writeTrack(const Plan& plan, std::int32_t track, std::int32_t c, std::int32_t h,
                   bool mayHoldRecords, ImageReport& report) {
    const std::int32_t sectorBytes = 128 << plan.sizeCode;
    const SectorRecord* records = nullptr;
    const std::int32_t count =
        mayHoldRecords && g_input.hasTrack(track) ? g_input.trackRecords(track, records) : 0;
    if (g_input.error() != 0) {
        return Outcome::InputFailed;
    }
    takeRecords(records, count);
    for (std::int32_t r = plan.firstSector; r <= plan.lastSector; ++r) {
        std::uint8_t* room = stream::reserve(sectorBytes);
        if (room == nullptr) {
            return Outcome::OutputFailed;
        }
        const std::int32_t taken = count > 0 ? g_taken[r] : -1;
        std::int32_t got = 0;
        if (taken < 0) {
            ++report.missingSectors;
        } else {
            const SectorRecord& record = records[taken];
            got = g_input.readRecordData(record, room, sectorBytes);
            ++report.sectors;
            if (isMarkedBad(record.status)) {
                if (report.badSectors++ == 0) {
                    report.firstBad = {track, c, h, r};
                    report.firstBadStatus = record.status;
                }
            } else if (got < sectorBytes) {
                ++report.shortSectors;
            }
        }
        std::memset(room + got, 0, static_cast<std::size_t>(sectorBytes - got));
        stream::commit(sectorBytes);
    }
    return g_input.error() != 0 ? Outcome::InputFailed : Outcome::Written;
}

}  // namespace

Outcome plan(Plan& plan) {
    plan = {0, 1, 0, 1, 0};
    std::int32_t lastTrack = -1;
    for (std::int32_t track = 0; track < sector::kTrackCount; ++track) {
        g_shapes[track] = {};
        if (!g_input.hasTrack(track)) {
            continue;
        }
        const Outcome outcome = shapeTrack(track, g_shapes[track]);
        if (outcome != Outcome::Written) {
            return outcome;
        }
        if (g_shapes[track].present) {
            lastTrack = track;
            plan.heads = std::max(plan.heads, track % 2 + 1);
        }
    }
    const TrackShape* disk = commonShape();
    if (disk == nullptr) {
        return Outcome::Written;  // no sector at all: an empty image
    }
    // A track of another size code, or with an R past the disk's range, does not fit; one
    // that lacks sectors of the range has them written as zeros.
    char reason[80];
    for (std::int32_t track = 0; track <= lastTrack; ++track) {
        const TrackShape& shape = g_shapes[track];
        if (!shape.present) {
            continue;
        }
        if (shape.sizeCode != disk->sizeCode) {
            std::snprintf(reason, sizeof reason, message::conv::kMisfitSize,
                          static_cast<int>(shape.sizeCode), static_cast<int>(disk->sizeCode));
            return misfit(track, reason);
        }
        if (shape.firstSector < disk->firstSector || shape.lastSector > disk->lastSector) {
            const std::int32_t outside =
                shape.firstSector < disk->firstSector ? shape.firstSector : shape.lastSector;
            std::snprintf(reason, sizeof reason, message::conv::kMisfitRange,
                          static_cast<int>(outside), static_cast<int>(disk->firstSector),
                          static_cast<int>(disk->lastSector));
            return misfit(track, reason);
        }
    }
    plan.sizeCode = disk->sizeCode;
    plan.firstSector = disk->firstSector;
    plan.lastSector = disk->lastSector;
    plan.cylinders = lastTrack / 2 + 1;
    return Outcome::Written;
}

Outcome writeImage(const Plan& plan, ImageReport& report) {
    report = {};
    report.sectorBytes = 128 << plan.sizeCode;
    for (std::int32_t c = 0; c < plan.cylinders; ++c) {
        for (std::int32_t h = 0; h < plan.heads; ++h) {
            const Outcome outcome = writeTrack(plan, 2 * c + h, c, h, true, report);
            if (outcome != Outcome::Written) {
                return outcome;
            }
        }
    }
    return Outcome::Written;
}

Outcome writeInOnePass(Plan& plan, ImageReport& report, bool& replan) {
    report = {};
    replan = false;
    plan = {0, 1, 0, 2, 0};
    const TrackShape* first = nullptr;  // the first track holding records: the disk as guessed
    std::int32_t lastTrack = -1;
    bool secondSide = false;
    for (std::int32_t track = 0; track < sector::kTrackCount; ++track) {
        g_shapes[track] = {};
        if (!g_input.hasTrack(track)) {
            continue;
        }
        Outcome outcome = shapeTrack(track, g_shapes[track]);
        if (outcome != Outcome::Written) {
            return outcome;
        }
        const TrackShape& shape = g_shapes[track];
        if (!shape.present) {
            continue;
        }
        if (first == nullptr) {
            first = &shape;
            plan.sizeCode = shape.sizeCode;
            plan.firstSector = shape.firstSector;
            plan.lastSector = shape.lastSector;
            report.sectorBytes = 128 << plan.sizeCode;
        } else if (shape.sizeCode != first->sizeCode || shape.firstSector < first->firstSector ||
                   shape.lastSector > first->lastSector) {
            replan = true;
            return Outcome::Written;
        }
        // The tracks since the last one written, which hold no record, as zeros; then this one.
        for (std::int32_t between = lastTrack + 1; between <= track; ++between) {
            outcome = writeTrack(plan, between, between / 2, between % 2, between == track, report);
            if (outcome != Outcome::Written) {
                return outcome;
            }
        }
        lastTrack = track;
        secondSide = secondSide || track % 2 == 1;
    }
    // A disk of one side, or whose most tracks are not as the first, is planned as a whole.
    const TrackShape* disk = commonShape();
    if (disk == nullptr) {
        plan = {0, 1, 0, 1, 0};
        return Outcome::Written;  // no sector at all: an empty image
    }
    if (!secondSide || !sameShape(*disk, *first)) {
        replan = true;
        return Outcome::Written;
    }
    plan.cylinders = lastTrack / 2 + 1;
    // The last cylinder's second side, when it holds no record.
    return lastTrack % 2 == 0 ? writeTrack(plan, lastTrack + 1, lastTrack / 2, 1, false, report)
                              : Outcome::Written;
}

}  // namespace rawwriter
