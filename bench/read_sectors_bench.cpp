// readSectors over every sector of a 2HD disk, in one run as the tool's reads go, on the
// standard disk, on the crafted one whose tracks put thousands of records before their
// sectors, and on the standard disk as flux (HFE cells, SCP with 2 revolutions), whose tracks
// are decoded as they are read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench_images.h"
#include "builders/test_files.h"
#include "d88_file.h"

namespace {

constexpr std::int32_t kTracks2hd = 154;
constexpr std::int32_t kSectorsPerTrack = 8;
constexpr std::int32_t kSizeCode = 3;
constexpr std::int32_t kDiskBytes = kTracks2hd * kSectorsPerTrack * (128 << kSizeCode);

// Static, as the tool holds its reader and buffer: both are too large for a stack.
D88File g_d88;
std::uint8_t g_disk[kDiskBytes];

void readWholeDisk(benchmark::State& state, const testd88::Bytes& image,
                   std::int64_t transitions = 0) {
    const testd88::TempDir dir;
    const std::string path = dir.file("disk.d88");
    if (!testd88::writeFile(path, image) || !g_d88.open(path.c_str()) || !g_d88.selectImage(0)) {
        state.SkipWithError("cannot write or open the image");
        return;
    }
    g_d88.setSectorRange(1, kSectorsPerTrack);
    for (auto _ : state) {
        const std::int32_t got = g_d88.readSectors(0, 0, 0, 1, kSizeCode, g_disk, kDiskBytes);
        if (got != kDiskBytes) {
            state.SkipWithError("the disk did not read in full");
            break;
        }
        benchmark::DoNotOptimize(g_disk);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kDiskBytes});
    if (transitions > 0) {
        state.counters["flux_transitions"] = benchmark::Counter(
            static_cast<double>(transitions), benchmark::Counter::kIsIterationInvariantRate);
    }
    g_d88.close();
}

void BM_ReadSectorsStandard2hd(benchmark::State& state) {
    readWholeDisk(state, bench::standard2hd());
}
BENCHMARK(BM_ReadSectorsStandard2hd)->Unit(benchmark::kMicrosecond);

void BM_ReadSectorsCrafted2hd(benchmark::State& state) {
    readWholeDisk(state, bench::crafted2hd());
}
BENCHMARK(BM_ReadSectorsCrafted2hd)->Unit(benchmark::kMicrosecond);

void BM_ReadSectorsHfe2hd(benchmark::State& state) {
    readWholeDisk(state, bench::standard2hdAs(testd88::Format::HFE));
}
BENCHMARK(BM_ReadSectorsHfe2hd)->Unit(benchmark::kMillisecond);

void BM_ReadSectorsScp2hd(benchmark::State& state) {
    const testd88::Bytes scp = bench::standard2hdAs(testd88::Format::SCP);
    readWholeDisk(state, scp, bench::scpTransitions(scp));
}
BENCHMARK(BM_ReadSectorsScp2hd)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
