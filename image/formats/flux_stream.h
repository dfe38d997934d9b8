// What the flux formats share (flux_stream.cpp): the decoding of a track's stream, whole or
// revolution by revolution, the reading of revolutions of flux held in memory (KryoFlux, MFI),
// the finding of the cell length from the flux itself, and the slot a track is read into in
// steps.
#pragma once

#include <cstdint>

#include "flux/mfm.h"
#include "formats/formats.h"
#include "sector.h"

// The flux intervals reading a track may load, whatever the file claims (a small file may claim
// 255 revolutions, each pointing at the same intervals): those of the revolutions read and of
// the next ones' starts that they read on into. About nine revolutions of a high-density
// track, where dumping tools write a handful; revolutions past it are left unread.
constexpr std::int64_t kTrackIntervalBudget = 1 << 20;
// The nominal cells of the data rates a flux dump of these disks can have, in ns.
constexpr double kCellNs[] = {1000.0, 1667.0, 2000.0};  // 500, 300 and 250 kbit/s
// Intervals enough to find the cell length by.
constexpr std::int32_t kPeakSample = 4096;
// How far past the end of a track's stream its start is read again, for a sector that
// crosses the index.
constexpr std::int64_t kWrapCells = 40000;

// One revolution as a format loads it into the flux work: its intervals (16-bit big-endian, an
// interval of 0 adding 65,536 to the next), then `following` more where the disk turned on
// past it (0: nothing is known past it; it reads on into its own start, `wrapTicks` after its
// last interval ends, and its first interval counts from its start).
struct LoadedRevolution {
    const std::uint8_t* intervals;
    std::int32_t count;
    std::int32_t following;
    bool cut;  // the file ends inside it: nothing is read past it
    std::int64_t wrapTicks;
};
// Loads revolution `revolution` of the track being read; false when there is none.
using RevolutionLoader = bool (*)(void* context, std::int32_t revolution, mfm::FluxWork& work,
                                  LoadedRevolution& loaded);

// Decodes up to `revolutions` revolutions, each loaded in turn, into at most
// sector::kMaxTrackRecords records, as MFM, or as FM where MFM finds no sector; `cell` is the
// nominal MFM cell in the intervals' unit. As SCP's, the revolutions are read in order until
// every sector is good, within the budget of flux a track has; each reads on past its end, so
// that a sector across the index is read whole. Returns how many records.
std::int32_t readFluxRevolutions(std::int32_t revolutions, RevolutionLoader load, void* context,
                                 double cell, SectorRecord* records, mfm::DecodedTrack& decoded,
                                 mfm::FluxWork& work);

// The mean of the shortest common interval (MFM's two cells, FM's one) among the first
// intervals of `intervals`, in the unit `unit` (ns, or MFI's angle units) times the
// intervals' own; 0 when they show none.
double shortestFluxPeak(const std::uint8_t* intervals, std::int32_t count, double unit);

// Of the nominal cells of the data rates a flux dump of these disks can have (1,000, 1,667 and
// 2,000 ns: 500, 300 and 250 kbit/s), the one nearest `cellNs`.
double nearestCellNs(double cellNs);

// What the revolutions read so far showed of a track's sectors: the IDs seen (hashed in the
// work's table), those without a good copy yet, and the most sectors one revolution showed.
struct TrackProgress {
    std::int32_t ids;
    std::int32_t notGood;
    std::int32_t mostSeen;
};

// How far the reading of a track's revolutions got: how many were decoded, whether the track
// is read (every sector good), and what SCP's index times tell of the time past the last one.
struct TrackReading {
    std::int32_t revolutionsRead;
    bool trackRead;
    std::int64_t ticksToIndex;  // left out of the index times of the revolutions summed
    std::int32_t summed;
    bool everyInterval;  // every revolution so far held all of its intervals
    TrackProgress progress;
};

// A stream loaded into a track's flux work, ready to be decoded: its units (flux intervals, or
// bytes of cells), then what the stream goes on into past them.
struct LoadedStream {
    const std::uint8_t* units;
    std::int32_t count;
    const std::uint8_t* next;
    std::int32_t nextCount;
    std::int64_t nextAfter;  // ticks from the last unit to the next's start (the index)
    bool nextShort;          // the file holds more of what follows than was loaded
    std::int64_t indexTime;  // SCP: ticks from index to index
    bool lastRevolution;     // SCP: the file's last, which reads on into the first
    std::int32_t revolution;
    double cell;  // of flux intervals; 0 for cells
    bool cut;     // the file ends inside it: nothing is read past it
};

// Decodes the whole of `stream` in one part into `decoded`: its copies and their data, from
// none.
void decodeWholeStream(const LoadedStream& stream, mfm::DecodedTrack& decoded);
// Starts the reading of a track's revolutions: nothing decoded, no ID seen.
void startReading(mfm::DecodedTrack& decoded, mfm::FluxWork& work, TrackReading& reading);
// Decodes one loaded revolution, split into parts (side by side, or one after the other, with
// the same results), and adds what it gave; true once the track is read. shortOfNext: the
// stream was loaded with less of what follows it than the file holds, and needed all of it.
bool decodeRevolution(const LoadedStream& loaded, bool sideBySide, mfm::DecodedTrack& decoded,
                      mfm::FluxWork& work, TrackProgress& progress, bool& shortOfNext);
// Gives every record the revolutions read; returns `count`.
std::int32_t withRevolutionsRead(SectorRecord* records, std::int32_t count, std::int32_t read);

// One track read in steps (formats.h, TrackSteps): everything its decoding touches is its own,
// so that several decode side by side. Large: kept in static storage, and touched only as far
// as a track uses it.
struct TrackSlot {
    std::int32_t track;
    TrackReading reading;
    bool shortOfNext;          // the load had too little of what follows: read the track again
    std::int32_t recordCount;  // -1 until the records are made
    mfm::FluxWork work;
    mfm::DecodedTrack decoded;
    SectorRecord records[mfm::kMaxCopies];
};

// The steps of a format whose track reader already keeps to those of the decode step (it reads
// the file only at offsets of its own and touches nothing but its arguments): the track is read
// whole on the helper, and finish hands its records over. Its records are assembled from the
// decoded copies, so the slot's room for kMaxCopies holds them.
template <TrackReader readTrack>
void decodeWholeTrack(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                      TrackSlot& slot) {
    slot.track = track;
    slot.recordCount = readTrack(source, layout, track, slot.records, slot.decoded, slot.work);
}
std::int32_t finishWholeTrack(ByteSource& source, const ContainerLayout& layout, TrackSlot& slot);
