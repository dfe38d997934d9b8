// The images the benchmark measures, made with the tests' builder.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "builders/d88_builder.h"
#include "builders/format_writers.h"

namespace bench {

// Dummy records the crafted disk puts in front of every track's sectors.
constexpr std::int32_t kDummyRecordsPerTrack = 4096;

// A complete 2HD disk.
testd88::Bytes standard2hd();
// The same disk in another format (raw, FDI, NFD r0, HFE, SCP with 2 revolutions ...).
testd88::Bytes standard2hdAs(testd88::Format format);
// The same disk as a KryoFlux stream set of 2 revolutions a track, its files by name:
// `prefix`cc.h.raw.
std::map<std::string, testd88::Bytes> standard2hdKryoFlux(const std::string& prefix);
// The 2HD disk's SCP file of 2 revolutions, with every track claiming `revolutions`, each the
// flux of its first.
testd88::Bytes standard2hdScpRevolutions(std::int32_t revolutions);
// A small SCP file (about 735 KiB) that claims 160 tracks of 255 revolutions, each pointing
// at the same 131,072 intervals: one revolution of track 0 whose sector 3 never reads good.
testd88::Bytes hostileScp();
// A small MFI file (about 420 KiB) of 84 cylinders whose every track inflates to the most a
// track may (520,448 bytes), each value the longest time a value holds.
testd88::Bytes hostileMfi();
// The flux transitions an SCP file holds, over every track and revolution.
std::int64_t scpTransitions(const testd88::Bytes& scp);
// 2DD disk A and disk B, back to back in one file.
testd88::Bytes pair2dd();
// The complete 2HD disk with kDummyRecordsPerTrack empty records before the sectors of each
// track, whose IDs match nothing the tool asks for: every lookup has to pass them all.
testd88::Bytes crafted2hd();

}  // namespace bench
