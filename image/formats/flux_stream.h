// What the flux formats share (flux_formats.cpp): the decoding of revolutions of flux held in
// memory, for the formats whose tracks are not laid out as SCP's (KryoFlux, MFI), and the
// finding of the cell length from the flux itself.
#pragma once

#include <cstdint>

#include "flux/mfm.h"
#include "sector.h"

// One revolution as a format loads it into the flux work: its intervals (16-bit big-endian, an
// interval of 0 adding 65,536 to the next), then `following` more where the disk turned on
// past it (0: nothing is known past it; it reads on into its own start).
struct LoadedRevolution {
    const std::uint8_t* intervals;
    std::int32_t count;
    std::int32_t following;
    bool cut;  // the file ends inside it: nothing is read past it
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
