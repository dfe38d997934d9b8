// The same logical disk in every image format that can hold it reads as its D88 form does:
// the reader's sectors, runs and track IDs, d88cut's messages, status and files, and d88ls's
// disk, file and track lines. The D88 form is the reference; each other form is written by
// its own writer from the same description.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "builders/conversion_check.h"
#include "builders/d88_builder.h"
#include "builders/d88_check.h"
#include "builders/flux_writers.h"
#include "builders/format_writers.h"
#include "builders/test_files.h"
#include "d88_file.h"

namespace {

using testd88::Bytes;
using testd88::Format;
using testd88::Image;
using testd88::TitleDisk;
using Files = std::map<std::string, Bytes>;

constexpr std::int32_t kSectorBytes = 1024;

std::int32_t sectorsOf(TitleDisk disk) {
    return disk == TitleDisk::A2HD ? 8 : 5;
}
std::int32_t tracksOf(TitleDisk disk) {
    return disk == TitleDisk::A2HD ? 154 : 160;
}

// The last sector of the file keeps only `keep` bytes. The D88 form states the short data
// size; the formats listed in `byCut` store the sector whole and are then cut short.
struct ShortEnd {
    std::int32_t track, r, keep;
    std::vector<Format> byCut;
};

struct DiskRow {
    const char* name;
    TitleDisk disk;
    void (*damage)(Image& image);  // null: the complete disk
    std::vector<Format> formats;   // those that can hold it; the others must decline
    std::optional<ShortEnd> shortEnd;
};

void dropTracksAfter(Image& image, std::int32_t last) {
    image.tracks.erase(std::remove_if(image.tracks.begin(), image.tracks.end(),
                                      [last](const auto& track) { return track.first > last; }),
                       image.tracks.end());
}

void dropTrack(Image& image, std::int32_t index) {
    image.tracks.erase(std::remove_if(image.tracks.begin(), image.tracks.end(),
                                      [index](const auto& track) { return track.first == index; }),
                       image.tracks.end());
}

// Track 0 as single density: `sectors` FM sectors of 128 bytes, R 1 on.
void fmTrack0(Image& image, std::int32_t sectors) {
    testd88::Track track;
    for (std::int32_t r = 1; r <= sectors; ++r) {
        testd88::Record record;
        record.r = static_cast<std::uint8_t>(r);
        record.n = 0;
        record.density = 0x40;
        record.data.assign(128, static_cast<std::uint8_t>(0x30 + r));
        record.data[0] = static_cast<std::uint8_t>(r);
        track.records.push_back(record);
    }
    for (auto& [index, kept] : image.tracks) {
        if (index == 0) {
            kept = track;
        }
    }
}

const std::vector<Format> kEvery{Format::D88,       Format::Raw,      Format::FDI,   Format::DIM,
                                 Format::NFDr0,     Format::NFDr1,    Format::DCP,   Format::HFE,
                                 Format::SCP,       Format::IMD,      Format::HFEv3, Format::TD0,
                                 Format::TD0Packed, Format::KryoFlux, Format::MFI};
const std::vector<Format> kNo2HDOnly{
    Format::D88,       Format::Raw,      Format::FDI, Format::NFDr0, Format::NFDr1,
    Format::HFE,       Format::SCP,      Format::IMD, Format::HFEv3, Format::TD0,
    Format::TD0Packed, Format::KryoFlux, Format::MFI};
const std::vector<Format> kPerSector{Format::D88, Format::NFDr0, Format::NFDr1,
                                     Format::IMD, Format::TD0,   Format::TD0Packed};
// The formats that keep the density of each sector.
const std::vector<Format> kPerSectorMode{Format::D88, Format::NFDr0, Format::NFDr1};
// The sector formats that keep a mode per track and may store a sector without data.
const std::vector<Format> kModePerTrack{Format::D88, Format::IMD, Format::TD0, Format::TD0Packed};
const std::vector<Format> kPerTrack{Format::D88,   Format::DIM, Format::DCP, Format::NFDr0,
                                    Format::NFDr1, Format::IMD, Format::TD0, Format::TD0Packed};
// Those, and a KryoFlux set, which leaves a track's file out.
const std::vector<Format> kPerTrackOrFile{Format::D88,   Format::DIM,       Format::DCP,
                                          Format::NFDr0, Format::NFDr1,     Format::IMD,
                                          Format::TD0,   Format::TD0Packed, Format::KryoFlux};
// The sector images that keep a track's density, and the flux formats.
const std::vector<Format> kFmTrack{Format::D88,   Format::NFDr0,     Format::NFDr1, Format::IMD,
                                   Format::TD0,   Format::TD0Packed, Format::HFE,   Format::SCP,
                                   Format::HFEv3, Format::KryoFlux,  Format::MFI};
// The sector images, whatever their layout.
const std::vector<Format> kSectorImages{Format::D88,   Format::Raw,      Format::FDI, Format::DIM,
                                        Format::NFDr0, Format::NFDr1,    Format::DCP, Format::IMD,
                                        Format::TD0,   Format::TD0Packed};

const std::vector<DiskRow>& diskRows() {
    static const std::vector<DiskRow> rows = {
        {"A2HD_complete", TitleDisk::A2HD, nullptr, kEvery, {}},
        {"A2DD_complete", TitleDisk::A2DD, nullptr, kNo2HDOnly, {}},
        {"B2DD_complete", TitleDisk::B2DD, nullptr, kNo2HDOnly, {}},
        // MUS20 is track 5 R8 and track 6 R1-2 on the 2HD disk, track 8 R2-4 on disk A.
        {"A2HD_MUS20_sector_missing",
         TitleDisk::A2HD,
         [](Image& image) { testd88::removeSector(image, 6, 1); },
         kPerSector,
         {}},
        {"A2DD_MUS20_sector_missing",
         TitleDisk::A2DD,
         [](Image& image) { testd88::removeSector(image, 8, 4); },
         kPerSector,
         {}},
        {"A2HD_MUS20_track_missing",
         TitleDisk::A2HD,
         [](Image& image) { dropTrack(image, 6); },
         kPerTrackOrFile,
         {}},
        {"A2HD_probe_sector_missing",
         TitleDisk::A2HD,
         [](Image& image) { testd88::removeSector(image, 50, 1); },
         kPerSector,
         {}},
        {"B2DD_probe_sector_missing",
         TitleDisk::B2DD,
         [](Image& image) { testd88::removeSector(image, 71, 1); },
         kPerSector,
         {}},
        {"A2HD_probe_track_missing",
         TitleDisk::A2HD,
         [](Image& image) { dropTrack(image, 50); },
         kPerTrackOrFile,
         {}},
        // PROG ends at track 73 R8: with the tracks after it left out, its last sector is the
        // last of the file.
        {"A2HD_PROG_last_sector_short",
         TitleDisk::A2HD,
         [](Image& image) { dropTracksAfter(image, 73); },
         {Format::D88, Format::DIM, Format::NFDr0, Format::NFDr1, Format::IMD},
         ShortEnd{73, 8, 1000, {Format::DIM, Format::NFDr0, Format::NFDr1, Format::IMD}}},
        // Disk A's VD block ends at track 13 R4.
        {"A2DD_VD_last_sector_short",
         TitleDisk::A2DD,
         [](Image& image) {
             dropTracksAfter(image, 13);
             testd88::removeSector(image, 13, 5);
         },
         {Format::D88, Format::NFDr0, Format::NFDr1, Format::IMD},
         ShortEnd{13, 4, 1000, {Format::NFDr0, Format::NFDr1, Format::IMD}}},
        // Track 0 in FM, the rest of the disk MFM, as some disks are made.
        {"A2HD_track_0_FM",
         TitleDisk::A2HD,
         [](Image& image) { fmTrack0(image, 26); },
         kFmTrack,
         {}},
        {"B2DD_track_0_FM",
         TitleDisk::B2DD,
         [](Image& image) { fmTrack0(image, 16); },
         kFmTrack,
         {}},
        // The reader passes status bytes and marks on; none changes what is read.
        {"A2HD_status_deleted_and_FM_marks",
         TitleDisk::A2HD,
         [](Image& image) {
             testd88::findRecord(image, 50, 2)->status = 0xB0;
             testd88::findRecord(image, 6, 1)->deleted = 0x10;
             testd88::findRecord(image, 6, 1)->status = 0x10;
             testd88::findRecord(image, 9, 3)->density = 0x40;
         },
         kPerSectorMode,
         {}},
        // The same marks where the formats that keep a mode per track can hold them too.
        {"A2HD_data_error_and_deleted_mark",
         TitleDisk::A2HD,
         [](Image& image) {
             testd88::findRecord(image, 50, 2)->status = 0xB0;
             testd88::findRecord(image, 6, 1)->deleted = 0x10;
             testd88::findRecord(image, 6, 1)->status = 0x10;
             testd88::findRecord(image, 5, 8)->deleted = 0x10;
             testd88::findRecord(image, 5, 8)->status = 0xB0;
         },
         kPerSector,
         {}},
        // An ID read with no data after it: MUS20's middle sector.
        {"A2HD_MUS20_sector_without_data",
         TitleDisk::A2HD,
         [](Image& image) {
             testd88::findRecord(image, 6, 1)->data.clear();
             testd88::findRecord(image, 6, 1)->status = 0xF0;
         },
         kModePerTrack,
         {}},
        // Sectors that the formats which pack data store packed: one byte repeated (MUS20's
        // last), one word repeated, and runs of words between other bytes.
        {"A2HD_sectors_of_repeated_bytes",
         TitleDisk::A2HD,
         [](Image& image) {
             testd88::findRecord(image, 6, 2)->data.assign(1024, 0xE5);
             Bytes& words = testd88::findRecord(image, 6, 1)->data;
             for (std::size_t i = 0; i < words.size(); ++i) {
                 words[i] = i % 2 == 0 ? 0x4E : 0x00;
             }
             Bytes& runs = testd88::findRecord(image, 5, 8)->data;
             std::fill(runs.begin() + 100, runs.begin() + 700, 0);
             std::fill(runs.begin() + 800, runs.begin() + 812, 0xF6);
         },
         kSectorImages,
         {}},
    };
    return rows;
}

// The logical disk of a row as its D88 form holds it.
Image referenceImage(const DiskRow& row) {
    Image image = testd88::titleDisk(row.disk);
    if (row.damage) {
        row.damage(image);
    }
    if (row.shortEnd) {
        testd88::findRecord(image, row.shortEnd->track, row.shortEnd->r)
            ->data.resize(row.shortEnd->keep);
    }
    return image;
}

bool contains(const std::vector<Format>& formats, Format format) {
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// The row's disk in `format`, or nullopt when the writer declines it.
std::optional<testd88::ImageFiles> formFiles(const DiskRow& row, Format format) {
    const Image reference = referenceImage(row);
    if (format == Format::D88 || !row.shortEnd || !contains(row.shortEnd->byCut, format)) {
        return testd88::writeImageFiles(format, reference);
    }
    Image whole = testd88::titleDisk(row.disk);
    row.damage(whole);
    auto bytes = testd88::writeImage(format, whole);
    if (!bytes) {
        return std::nullopt;
    }
    const Bytes last = testd88::sectorData(row.disk, 0, row.shortEnd->track, row.shortEnd->r);
    EXPECT_TRUE(bytes->size() >= last.size() &&
                std::equal(last.begin(), last.end(), bytes->end() - last.size()))
        << "the short sector must be the file's last";
    bytes->resize(bytes->size() - (last.size() - row.shortEnd->keep));
    return testd88::ImageFiles{{{"disk", *bytes}}, "disk"};
}

struct Param {
    std::size_t row;
    Format format;
};

// Names the row and format when a case fails.
void PrintTo(const Param& param, std::ostream* out) {
    *out << diskRows()[param.row].name << " as " << testd88::formatName(param.format);
}

// Every row in every sector-image format; the flux formats, whose whole disks take long to
// write and decode, only in the rows that list them (the damaged flux rows below cover
// missing and damaged sectors on small disks).
std::vector<Param> allParams() {
    std::vector<Param> params;
    for (std::size_t row = 0; row < diskRows().size(); ++row) {
        for (Format format : testd88::kAllFormats) {
            params.push_back({row, format});
        }
        for (Format format : testd88::kFluxFormats) {
            if (contains(diskRows()[row].formats, format)) {
                params.push_back({row, format});
            }
        }
    }
    return params;
}

std::string paramName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(diskRows()[info.param.row].name) + "_" +
           testd88::formatTag(info.param.format);
}

// Every read of the sector layer the tools use, as one readable line per call, so that two
// readers are compared call by call.
std::vector<std::string> transcript(D88File& d88, TitleDisk disk) {
    std::vector<std::string> lines;
    std::vector<std::uint8_t> buffer(200 * 1024);
    auto record = [&](const std::string& call, std::int32_t got) {
        std::ostringstream line;
        line << call << " -> " << got;
        if (got > 0) {
            line << " data "
                 << std::hash<std::string>()(
                        std::string(buffer.begin(),
                                    buffer.begin() + std::min<std::int32_t>(got, buffer.size())));
        }
        lines.push_back(line.str());
    };
    const std::int32_t sectors = sectorsOf(disk);
    d88.setSectorRange(1, sectors);
    for (std::int32_t t = -1; t <= 164; ++t) {
        const std::int32_t c = t / 2;
        const std::int32_t h = t % 2;
        for (std::int32_t r = 0; r <= sectors + 1; ++r) {
            record("sector t" + std::to_string(t) + " R" + std::to_string(r),
                   d88.readSector(t, c, h, r, 3, buffer.data(), kSectorBytes));
        }
        record("sector t" + std::to_string(t) + " R1 N2",
               d88.readSector(t, c, h, 1, 2, buffer.data(), kSectorBytes));
        record("sector t" + std::to_string(t) + " R1 other C",
               d88.readSector(t, c + 1, h, 1, 3, buffer.data(), kSectorBytes));
        record("sector t" + std::to_string(t) + " R1 other H",
               d88.readSector(t, c, 1 - h, 1, 3, buffer.data(), kSectorBytes));
        record("ids t" + std::to_string(t), d88.readTrackIds(t, buffer.data(), 4096));
    }
    record("sector t50 R1 first 100 bytes", d88.readSector(50, 25, 0, 1, 3, buffer.data(), 100));
    const std::int32_t probe = disk == TitleDisk::A2HD ? 50 : 71;
    const std::int32_t last = tracksOf(disk) - 1;
    const struct {
        std::int32_t track, r, length;
    } runs[] = {{2, 1, 60 * 1024},
                {probe, 1, 196608},
                {8, 5, 7168},
                {12, 3, 7168},
                {5, 8, 3072},  // MUS20 on the 2HD disk
                {8, 2, 3072},  // MUS20 on disk A
                {last - 1, 1, 4 * sectors * 1024}};
    for (const auto& run : runs) {
        record("run t" + std::to_string(run.track) + " R" + std::to_string(run.r) + " length " +
                   std::to_string(run.length),
               d88.readSectors(run.track, run.track / 2, run.track % 2, run.r, 3, buffer.data(),
                               run.length));
        const RunReport& report = d88.lastRun();
        std::ostringstream line;
        line << "  report: " << report.sectorsRead << " read, " << report.badSectors << " bad";
        if (report.badSectors > 0) {
            line << ", first t" << report.firstBad.track << " C" << report.firstBad.c << " H"
                 << report.firstBad.h << " R" << report.firstBad.r << " status "
                 << static_cast<int>(report.firstBadStatus);
        }
        lines.push_back(line.str());
    }
    return lines;
}

struct ToolRun {
    testd88::RunResult result;
    Files files;
};

// Runs a tool on `inputs` saved in a fresh folder; the files it leaves beside them.
ToolRun runOn(const char* program, std::vector<std::string> args, const Files& inputs) {
    testd88::TempDir dir;
    for (const auto& [name, bytes] : inputs) {
        EXPECT_TRUE(testd88::writeFile(dir.file(name), bytes));
    }
    ToolRun run;
    run.result = testd88::runProgram(program, args, dir.path());
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (inputs.count(name) == 0) {
            testd88::readFile(entry.path().string(), run.files[name]);
        }
    }
    return run;
}

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// d88ls's lines that tell what the disk yields, whatever the container.
std::vector<std::string> diskLines(const std::string& listing) {
    std::vector<std::string> kept;
    for (const std::string& line : linesOf(listing)) {
        for (const char* start : {"  disk ", "  file ", "  track "}) {
            if (line.rfind(start, 0) == 0) {
                kept.push_back(line);
            }
        }
    }
    return kept;
}

// The listing names the format on a line of its own before the first image.
void expectFormatLine(const std::string& listing, const std::string& name) {
    const auto lines = linesOf(listing);
    const auto format = std::find(lines.begin(), lines.end(), "format " + name);
    ASSERT_TRUE(format != lines.end()) << "no line \"format " << name << "\" in:\n"
                                       << listing.substr(0, 200);
    const auto image = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("image ", 0) == 0;
    });
    EXPECT_TRUE(format < image) << "the format line comes before the images";
}

// Which d88ls lines a comparison keeps, and what it may leave out.
struct ListingCheck {
    // Track lines of tracks with no records: a flux file holds tracks the D88 form leaves out
    // (every cylinder of an HFE file), and may list them so.
    bool skipEmptyTracks = false;
    // The record lines too, but for those of this sector (track, R; R 0: every sector of the
    // track), which the listing may flag as weak: it must not call it marked bad.
    bool recordLines = false;
    std::optional<std::pair<std::int32_t, std::int32_t>> weakSector;
};

std::vector<std::string> listingLines(const std::string& listing, const ListingCheck& check) {
    std::vector<std::string> kept;
    for (const std::string& line : diskLines(listing)) {
        const bool empty = line.rfind("  track ", 0) == 0 && line.size() > 11 &&
                           line.compare(line.size() - 11, 11, " no records") == 0;
        if (!(check.skipEmptyTracks && empty)) {
            kept.push_back(line);
        }
    }
    if (check.recordLines) {
        for (const std::string& line : linesOf(listing)) {
            if (line.rfind("  record ", 0) != 0) {
                continue;
            }
            if (check.weakSector) {
                const std::int32_t track = check.weakSector->first;
                const std::int32_t r = check.weakSector->second;
                const std::string at = "  record track " + std::to_string(track) + " C" +
                                       std::to_string(track / 2) + " H" +
                                       std::to_string(track % 2) + " R" +
                                       (r == 0 ? "" : std::to_string(r) + " ");
                if (line.rfind(at, 0) == 0) {
                    EXPECT_EQ(line.find("marked bad"), std::string::npos)
                        << "a sector good in one revolution: " << line;
                    continue;
                }
            }
            kept.push_back(line);
        }
    }
    return kept;
}

// What the tools printed on the file compared: d88cut's standard error, d88ls -t's listing.
struct ToolsSaid {
    std::string cutErr;
    std::string listing;
};

// `form`, the files of `format`, reads as the D88 form of `referenceImage` does: the sector
// layer call by call, d88cut's messages, status and files, and d88ls's lines.
ToolsSaid expectReadsAsD88(const testd88::ImageFiles& form, const Image& referenceImage,
                           TitleDisk disk, Format format, const ListingCheck& check = {}) {
    const Bytes reference = testd88::build(referenceImage);
    const Files references{{"reference.d88", reference}};
    const std::string& given = form.given;

    testd88::TempDir dir;
    const std::string path = dir.file(given);
    const std::string referencePath = dir.file("reference.d88");
    for (const auto& [name, bytes] : form.files) {
        EXPECT_TRUE(testd88::writeFile(dir.file(name), bytes));
    }
    EXPECT_TRUE(testd88::writeFile(referencePath, reference));
    const auto d88 = std::make_unique<D88File>();  // over 1 MiB each: off the stack
    const auto expected = std::make_unique<D88File>();
    EXPECT_TRUE(d88->open(path.c_str()));
    EXPECT_TRUE(expected->open(referencePath.c_str()));
    EXPECT_STREQ(d88->formatName(), testd88::formatName(format));
    EXPECT_EQ(d88->imageCount(), 1);
    if (d88->imageCount() != 1 || !d88->selectImage(0) || !expected->selectImage(0)) {
        ADD_FAILURE() << "no image to compare";
        return {};
    }
    EXPECT_EQ(d88->mediaType(), disk == TitleDisk::A2HD ? 0x20 : 0x10);

    const auto got = transcript(*d88, disk);
    const auto want = transcript(*expected, disk);
    EXPECT_EQ(got.size(), want.size());
    int reported = 0;
    for (std::size_t k = 0; k < std::min(got.size(), want.size()) && reported < 8; ++k) {
        if (got[k] != want[k]) {
            ADD_FAILURE() << "got " << got[k] << "\nD88 form: " << want[k];
            ++reported;
        }
    }

    // d88cut: the same messages (the input's name aside), status and files.
    const ToolRun cut = runOn(D88CUT_EXE, {"d88cut", given}, form.files);
    const ToolRun cutReference = runOn(D88CUT_EXE, {"d88cut", "reference.d88"}, references);
    EXPECT_EQ(cut.result.status, cutReference.result.status);
    EXPECT_EQ(cut.result.out, replacedAll(cutReference.result.out, "reference.d88", given));
    EXPECT_EQ(cut.result.err, replacedAll(cutReference.result.err, "reference.d88", given));
    EXPECT_EQ(cut.files.size(), cutReference.files.size());
    for (const auto& [name, content] : cutReference.files) {
        if (cut.files.count(name) != 1) {
            ADD_FAILURE() << name << " not written";
            continue;
        }
        EXPECT_TRUE(cut.files.at(name) == content) << name << " differs";
    }

    // d88ls: the same disk, file and track lines, under the format's name.
    const ToolRun list = runOn(D88LS_EXE, {"d88ls", "-t", given}, form.files);
    const ToolRun listReference = runOn(D88LS_EXE, {"d88ls", "-t", "reference.d88"}, references);
    EXPECT_EQ(list.result.status, listReference.result.status);
    EXPECT_EQ(list.result.err, "");
    EXPECT_TRUE(list.files.empty());
    expectFormatLine(list.result.out, testd88::formatName(format));
    expectFormatLine(listReference.result.out, "D88");
    EXPECT_EQ(listingLines(list.result.out, check), listingLines(listReference.result.out, check));
    return {cut.result.err, list.result.out};
}

// The raw image of a disk: cylinder by cylinder up to its last track, both heads, R 1..S of
// 1,024 bytes; zeros for what it lacks. Nullopt when a track holds other sectors (track 0 in
// FM): no raw image holds the disk.
std::optional<Bytes> rawImageOf(Image image, TitleDisk disk) {
    std::int32_t lastTrack = 0;
    for (const auto& track : image.tracks) {
        lastTrack = std::max(lastTrack, track.first);
        for (const testd88::Record& record : track.second.records) {
            if (record.n != 3 || record.r < 1 || record.r > sectorsOf(disk)) {
                return std::nullopt;
            }
        }
    }
    Bytes raw;
    for (std::int32_t track = 0; track < (lastTrack / 2 + 1) * 2; ++track) {
        for (std::int32_t r = 1; r <= sectorsOf(disk); ++r) {
            Bytes sector(kSectorBytes, 0);
            if (const testd88::Record* record = testd88::findRecord(image, track, r)) {
                std::copy(
                    record->data.begin(),
                    record->data.begin() + std::min<std::size_t>(record->data.size(), kSectorBytes),
                    sector.begin());
            }
            raw.insert(raw.end(), sector.begin(), sector.end());
        }
    }
    return raw;
}

bool sameFiles(const Files& got, const Files& want) {
    EXPECT_EQ(got.size(), want.size());
    for (const auto& [name, content] : want) {
        if (got.count(name) != 1 || got.at(name) != content) {
            ADD_FAILURE() << name << (got.count(name) != 1 ? " not written" : " differs");
            return false;
        }
    }
    return got.size() == want.size();
}

// d88conv of `bytes`, a file of `format`: its D88 output is well-formed and re-reads record by
// record as the input does, d88cut cuts from it what it cuts from the input, and converting it
// again gives it byte for byte; its raw output is `referenceImage`'s sectors, and so is the raw
// image of the D88 output. Where the input holds a record without data, which the output
// holds as a sector of zeros, d88cut reads that sector there, marked bad, and cuts otherwise.
void expectConvertsFaithfully(const testd88::ImageFiles& form, const Image& referenceImage,
                              TitleDisk disk) {
    const std::string& given = form.given;
    testd88::TempDir dir;
    for (const auto& [name, bytes] : form.files) {
        ASSERT_TRUE(testd88::writeFile(dir.file(name), bytes));
    }
    const auto toD88 = testd88::runProgram(D88CONV_EXE, {"d88conv", given, "out.d88"}, dir.path());
    EXPECT_EQ(toD88.status, 0) << toD88.err;
    Bytes converted;
    ASSERT_TRUE(testd88::readFile(dir.file("out.d88"), converted));
    EXPECT_EQ(toD88.out, "wrote out.d88: D88, " + std::to_string(converted.size()) + " bytes\n");
    EXPECT_EQ(testd88::d88Malformation(converted), "");

    const auto input = std::make_unique<D88File>();
    const auto output = std::make_unique<D88File>();
    ASSERT_TRUE(input->open(dir.file(given).c_str()));
    ASSERT_TRUE(output->open(dir.file("out.d88").c_str()));
    EXPECT_STREQ(output->formatName(), "D88");
    const auto want = testd88::recordLines(*input, true);
    const auto got = testd88::recordLines(*output, false);
    EXPECT_EQ(got.size(), want.size());
    int reported = 0;
    for (std::size_t k = 0; k < std::min(got.size(), want.size()) && reported < 8; ++k) {
        if (got[k] != want[k]) {
            ADD_FAILURE() << "converted " << got[k] << "\ninput     " << want[k];
            ++reported;
        }
    }
    output->close();

    if (want == testd88::recordLines(*input, false)) {
        const ToolRun cut = runOn(D88CUT_EXE, {"d88cut", given}, form.files);
        const ToolRun cutConverted =
            runOn(D88CUT_EXE, {"d88cut", given}, Files{{given, converted}});
        EXPECT_EQ(cutConverted.result.status, cut.result.status);
        EXPECT_EQ(cutConverted.result.out, cut.result.out);
        EXPECT_EQ(cutConverted.result.err, cut.result.err);
        sameFiles(cutConverted.files, cut.files);
    }

    const auto again =
        testd88::runProgram(D88CONV_EXE, {"d88conv", "out.d88", "again.d88"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.err;
    Bytes convertedAgain;
    EXPECT_TRUE(testd88::readFile(dir.file("again.d88"), convertedAgain));
    EXPECT_TRUE(convertedAgain == converted) << "a second conversion changed the D88 file";

    const auto raw = rawImageOf(referenceImage, disk);
    for (const std::string& from : {given, std::string("out.d88")}) {
        SCOPED_TRACE(std::string("raw from ") + from);
        std::filesystem::remove(dir.file("out.img"));
        const auto toRaw =
            testd88::runProgram(D88CONV_EXE, {"d88conv", from, "out.img"}, dir.path());
        if (!raw) {
            EXPECT_EQ(toRaw.status, 2);
            EXPECT_EQ(toRaw.err.rfind("error: track ", 0), 0u) << toRaw.err;
            EXPECT_NE(toRaw.err.find(" does not fit a raw image: "), std::string::npos)
                << toRaw.err;
            EXPECT_FALSE(std::filesystem::exists(dir.file("out.img")));
            continue;
        }
        EXPECT_EQ(toRaw.status, 0) << toRaw.err;
        EXPECT_EQ(toRaw.out, "wrote out.img: raw, " + std::to_string(raw->size()) + " bytes\n");
        Bytes written;
        EXPECT_TRUE(testd88::readFile(dir.file("out.img"), written));
        EXPECT_TRUE(written == *raw) << "the raw image is not the disk's sectors";
    }
}

class CrossFormat : public ::testing::TestWithParam<Param> {};

TEST_P(CrossFormat, ReadsAsTheD88Form) {
    const DiskRow& row = diskRows()[GetParam().row];
    const Format format = GetParam().format;
    const auto form = formFiles(row, format);
    if (!contains(row.formats, format)) {
        EXPECT_FALSE(form.has_value()) << "the format cannot hold this disk";
        return;
    }
    ASSERT_TRUE(form.has_value()) << "the writer declined a disk the format can hold";
    // The record lines too: the marks a format keeps per sector (deleted, single density,
    // status) must list as the D88 form's do.
    ListingCheck check;
    check.recordLines = true;
    expectReadsAsD88(*form, referenceImage(row), row.disk, format, check);
}

TEST_P(CrossFormat, ConvertsToD88AndRaw) {
    const DiskRow& row = diskRows()[GetParam().row];
    const auto form = formFiles(row, GetParam().format);
    if (!contains(row.formats, GetParam().format)) {
        return;  // no such file
    }
    ASSERT_TRUE(form.has_value());
    expectConvertsFaithfully(*form, referenceImage(row), row.disk);
}

INSTANTIATE_TEST_SUITE_P(Disks, CrossFormat, ::testing::ValuesIn(allParams()), paramName);

// NFD r1's retry copies and diag entries (one of length 0 among them) take room in the data
// after their sector or track; the sectors after them, on that track and the later ones,
// read as the plain disk's, each the first copy.
TEST(CrossFormatNfd, RetryCopiesAndDiagEntriesShiftNothing) {
    const Image disk = testd88::titleDisk(TitleDisk::A2HD);
    testd88::NfdR1Extras extras;
    extras.retries = {{{6, 0}, 2}, {{6, 7}, 1}, {{50, 3}, 255}};
    extras.diags = {{0, {{100, 2}}}, {6, {{1024, 0}, {0, 3}, {7, 1}}}, {153, {{512, 0}}}};
    const auto bytes = testd88::writeNfdR1(disk, extras);
    ASSERT_TRUE(bytes.has_value());
    expectReadsAsD88({{{"disk", *bytes}}, "disk"}, disk, TitleDisk::A2HD, Format::NFDr1);
}

// Damaged flux dumps of a few tracks of a disk (the MUS files' and the probe's) read as the
// D88 form of what a controller reads from them: a sector good in any revolution is clean, one
// bad in every revolution is marked bad, an ID whose CRC fails is no sector.
struct FluxRow {
    const char* name;
    TitleDisk disk;
    std::vector<testd88::FluxDamage> damage;
    std::vector<Format> formats;
    void (*asRead)(Image& image);  // the damage as the D88 form holds it; null: none shows
    const char* warning;           // the line d88cut must print for it, or null
    std::optional<std::pair<std::int32_t, std::int32_t>> weak;  // track, R (0: all)
    std::int32_t revolutions = 2;
    double speed = 1.0;
    double jitter = 0.05;
    void (*prepare)(Image& image) = nullptr;  // the disk before it is dumped; null: as made
    std::uint8_t resolution = 0;              // SCP's ticks: 25 ns x (resolution + 1)
    // The weak sector's record line of d88ls -t ends so (with R 0 in `weak`, from the sector
    // number on), or null.
    const char* weakLine = nullptr;
};

// Track 2 as 26 FM sectors of 128 bytes (the rest of the disk MFM).
// Track 3 (C1 H1) also holds R1 with another N, and R1 of another C with the same data.
void sameRecordNumbers3(Image& image) {
    for (auto& [index, track] : image.tracks) {
        if (index != 3) {
            continue;
        }
        testd88::Record record;
        record.c = 1;
        record.h = 1;
        record.r = 1;
        record.n = 0;
        record.data.assign(128, 0x5A);
        track.records.push_back(record);
        record.c = 7;
        track.records.push_back(record);
    }
}

void fmTrack2(Image& image) {
    for (auto& [index, track] : image.tracks) {
        if (index != 2) {
            continue;
        }
        track.records.clear();
        for (std::int32_t r = 1; r <= 26; ++r) {
            testd88::Record record;
            record.c = 1;
            record.r = static_cast<std::uint8_t>(r);
            record.n = 0;
            record.density = 0x40;
            record.data.assign(128, static_cast<std::uint8_t>(0xE5 ^ r));
            track.records.push_back(record);
        }
    }
}

using testd88::FluxDamage;
using testd88::FluxFault;
// Every flux format; those that hold several revolutions.
const std::vector<Format> kBothFlux{Format::HFE, Format::SCP, Format::HFEv3, Format::KryoFlux,
                                    Format::MFI};
const std::vector<Format> kScpOnly{Format::SCP, Format::KryoFlux};

const std::vector<FluxRow>& fluxRows() {
    // MUS20 is track 5 R8 and track 6 R1-2 on the 2HD disk, track 8 R2-4 on disk A.
    static const std::vector<FluxRow> rows = {
        {"A2HD_MUS20_data_crc_error_in_revolution_0_only",
         TitleDisk::A2HD,
         {{5, 8, FluxFault::DataCrc, 0b01}},
         kScpOnly,
         nullptr,
         nullptr,
         std::pair{5, 8}},
        {"A2HD_MUS20_data_crc_error_in_revolution_1_only",
         TitleDisk::A2HD,
         {{5, 8, FluxFault::DataCrc, 0b10}},
         kScpOnly,
         nullptr,
         nullptr,
         std::pair{5, 8}},
        {"A2HD_MUS20_data_crc_error_in_4_of_5_revolutions",
         TitleDisk::A2HD,
         {{5, 8, FluxFault::DataCrc, 0b01111}},
         kScpOnly,
         nullptr,
         nullptr,
         std::pair{5, 8},
         5},
        {"A2HD_MUS20_data_crc_error_in_every_revolution",
         TitleDisk::A2HD,
         {{5, 8, FluxFault::DataCrc}},
         kBothFlux,
         [](Image& image) {
             testd88::Record* record = testd88::findRecord(image, 5, 8);
             testd88::flipDataBit(record->data);
             record->status = 0xB0;
         },
         "warning: MUS20: 1 of 3 sectors marked bad in the dump, first at track 5 C2 H1 R8 "
         "(status 0xb0)\n",
         {}},
        {"A2DD_MUS20_data_crc_error_in_every_revolution",
         TitleDisk::A2DD,
         {{8, 2, FluxFault::DataCrc}},
         kBothFlux,
         [](Image& image) {
             testd88::Record* record = testd88::findRecord(image, 8, 2);
             testd88::flipDataBit(record->data);
             record->status = 0xB0;
         },
         "warning: MUS20: 1 of 3 sectors marked bad in the dump, first at track 8 C4 H0 R2 "
         "(status 0xb0)\n",
         {}},
        {"A2HD_MUS20_id_crc_error_in_every_revolution",
         TitleDisk::A2HD,
         {{6, 1, FluxFault::IdCrc}},
         kBothFlux,
         [](Image& image) { testd88::removeSector(image, 6, 1); },
         nullptr,
         {}},
        {"A2HD_MUS20_id_crc_error_in_revolution_0_only",
         TitleDisk::A2HD,
         {{6, 1, FluxFault::IdCrc, 0b01}},
         kScpOnly,
         nullptr,
         nullptr,
         std::pair{6, 1}},
        {"A2HD_MUS20_no_data_mark_in_every_revolution",
         TitleDisk::A2HD,
         {{6, 1, FluxFault::NoDataMark}},
         kBothFlux,
         [](Image& image) {
             testd88::Record* record = testd88::findRecord(image, 6, 1);
             record->data.clear();
             record->status = 0xF0;
         },
         nullptr,
         {}},
        {"A2HD_MUS20_no_data_mark_in_revolution_1_only",
         TitleDisk::A2HD,
         {{6, 1, FluxFault::NoDataMark, 0b10}},
         kScpOnly,
         nullptr,
         nullptr,
         std::pair{6, 1}},
        {"A2HD_MUS20_deleted_data_mark",
         TitleDisk::A2HD,
         {{6, 2, FluxFault::DeletedMark}},
         kBothFlux,
         [](Image& image) {
             testd88::Record* record = testd88::findRecord(image, 6, 2);
             record->deleted = 0x10;
             record->status = 0x10;
         },
         nullptr,
         {}},
        // The D88 form leaves the track out: an empty D88 track would read the next one's.
        {"A2HD_MUS_track_of_noise",
         TitleDisk::A2HD,
         {{7, 0, FluxFault::Noise}},
         kBothFlux,
         [](Image& image) { dropTrack(image, 7); },
         nullptr,
         {}},
        {"A2HD_MUS_track_of_noise_in_revolution_0_only",
         TitleDisk::A2HD,
         {{7, 0, FluxFault::Noise, 0b01}},
         kScpOnly,
         nullptr,
         nullptr,
         std::pair{7, 0}},
        // An FM track among MFM ones.
        {"A2HD_FM_track_clean",
         TitleDisk::A2HD,
         {},
         kBothFlux,
         nullptr,
         nullptr,
         {},
         2,
         1.0,
         0.05,
         fmTrack2},
        {"A2HD_FM_data_crc_error_in_every_revolution",
         TitleDisk::A2HD,
         {{2, 7, FluxFault::DataCrc}},
         kBothFlux,
         [](Image& image) {
             testd88::Record* record = testd88::findRecord(image, 2, 7);
             testd88::flipDataBit(record->data);
             record->status = 0xB0;
         },
         nullptr,
         {},
         2,
         1.0,
         0.05,
         fmTrack2},
        {"A2HD_FM_data_crc_error_in_revolution_0_only",
         TitleDisk::A2HD,
         {{2, 7, FluxFault::DataCrc, 0b01}},
         kScpOnly,
         nullptr,
         nullptr,
         std::pair{2, 7},
         2,
         1.0,
         0.05,
         fmTrack2},
        {"A2HD_FM_id_crc_error_and_deleted_mark",
         TitleDisk::A2HD,
         {{2, 3, FluxFault::IdCrc}, {2, 4, FluxFault::DeletedMark}, {2, 5, FluxFault::NoDataMark}},
         kBothFlux,
         [](Image& image) {
             testd88::removeSector(image, 2, 3);
             testd88::Record* deleted = testd88::findRecord(image, 2, 4);
             deleted->deleted = 0x10;
             deleted->status = 0x10;
             testd88::Record* noData = testd88::findRecord(image, 2, 5);
             noData->data.clear();
             noData->status = 0xF0;
         },
         nullptr,
         {},
         2,
         1.0,
         0.05,
         fmTrack2},
        {"A2HD_FM_drive_2_percent_fast_wide_jitter",
         TitleDisk::A2HD,
         {},
         kScpOnly,
         nullptr,
         nullptr,
         {},
         2,
         0.98,
         0.10,
         fmTrack2},
        // A data mark other than FB and F8 starts no data field: the ID is read without data.
        {"A2HD_MUS20_data_mark_FA",
         TitleDisk::A2HD,
         {{6, 1, FluxFault::OtherMark}},
         kBothFlux,
         [](Image& image) {
             testd88::Record* record = testd88::findRecord(image, 6, 1);
             record->data.clear();
             record->status = 0xF0;
         },
         nullptr,
         {}},
        // A bad ID and the sector after it: the decoder goes back to its search after the ID.
        {"A2HD_MUS20_id_crc_errors_in_two_sectors_in_a_row",
         TitleDisk::A2HD,
         {{6, 1, FluxFault::IdCrc}, {6, 2, FluxFault::IdCrc, 0b01}},
         kScpOnly,
         [](Image& image) { testd88::removeSector(image, 6, 1); },
         nullptr,
         std::pair{6, 2}},
        // A dropout (no flux for 100 cells) ends whatever field was being read; the cells
        // before it are still decoded.
        {"A2HD_MUS20_dropout_after_each_data_field",
         TitleDisk::A2HD,
         {{5, 7, FluxFault::DropoutAfterData},
          {5, 8, FluxFault::DropoutAfterData},
          {6, 1, FluxFault::DropoutAfterData}},
         kBothFlux,
         nullptr,
         nullptr,
         {}},
        // The time of an interval of 0 (the counter's overflow) is carried into the next: the
        // data mark comes too late to be the ID's.
        {"A2HD_MUS20_dropout_past_65536_ticks_before_the_data",
         TitleDisk::A2HD,
         {{6, 1, FluxFault::LongDropoutBeforeData}},
         kBothFlux,
         [](Image& image) {
             testd88::Record* record = testd88::findRecord(image, 6, 1);
             record->data.clear();
             record->status = 0xF0;
         },
         nullptr,
         {}},
        // The last revolution reads on into the first across the index, with the time from its
        // last transition to the index: each revolution's copy is good.
        {"A2HD_MUS20_sector_across_the_index_1_revolution",
         TitleDisk::A2HD,
         {{5, 8, FluxFault::AcrossTheIndex}},
         kBothFlux,
         nullptr,
         nullptr,
         {},
         1},
        {"A2HD_MUS20_sector_across_the_index_2_revolutions",
         TitleDisk::A2HD,
         {{5, 8, FluxFault::AcrossTheIndex}},
         kScpOnly,
         nullptr,
         nullptr,
         {},
         2},
        {"A2HD_MUS20_sector_across_the_index_5_revolutions",
         TitleDisk::A2HD,
         {{5, 8, FluxFault::AcrossTheIndex}},
         kScpOnly,
         nullptr,
         nullptr,
         {},
         5},
        // Copies are one sector only when C, H, R and N all agree.
        {"A2HD_same_R_with_another_C_or_N",
         TitleDisk::A2HD,
         {},
         kBothFlux,
         nullptr,
         nullptr,
         {},
         2,
         1.0,
         0.05,
         sameRecordNumbers3},
        // A sync or an ID across the index: the revolution it begins in reads it.
        {"A2HD_MUS20_id_sync_across_the_index",
         TitleDisk::A2HD,
         {{5, 8, FluxFault::IdSyncAcrossTheIndex}},
         kBothFlux,
         nullptr,
         nullptr,
         {},
         2},
        {"A2HD_MUS20_id_across_the_index",
         TitleDisk::A2HD,
         {{5, 8, FluxFault::IdAcrossTheIndex}},
         kBothFlux,
         nullptr,
         nullptr,
         {},
         5},
        {"A2DD_sector_across_the_index_2_revolutions",
         TitleDisk::A2DD,
         {{8, 5, FluxFault::AcrossTheIndex}},
         kScpOnly,
         nullptr,
         nullptr,
         {},
         2},
        // The damage lies past the index, in the first revolution only: the copy of the last
        // revolution, which reads on into the first, is the bad one, and every other reads on
        // into the revolution after its own. Another sector of the track, good only in the
        // last revolution, has every revolution read.
        {"A2HD_MUS20_across_the_index_bad_past_it_in_revolution_0_of_5",
         TitleDisk::A2HD,
         {{5, 8, FluxFault::AcrossTheIndex},
          {5, 8, FluxFault::DataCrc, 0b1},
          {5, 1, FluxFault::DataCrc, 0b1111}},
         kScpOnly,
         nullptr,
         nullptr,
         std::pair{5, 0},
         5,
         1.0,
         0.05,
         nullptr,
         0,
         "8 N3: good in 4 of 5 revolutions"},
        {"A2HD_MUS20_across_the_index_bad_past_it_in_revolution_4_of_9",
         TitleDisk::A2HD,
         {{5, 8, FluxFault::AcrossTheIndex},
          {5, 8, FluxFault::DataCrc, 0b10000},
          {5, 1, FluxFault::DataCrc, 0b11111111}},
         kScpOnly,
         nullptr,
         nullptr,
         std::pair{5, 0},
         9,
         1.0,
         0.05,
         nullptr,
         0,
         "8 N3: good in 8 of 9 revolutions"},
        // Coarser ticks (the header's resolution byte) decode as 25 ns ones do.
        {"A2HD_ticks_of_50_ns",
         TitleDisk::A2HD,
         {{5, 8, FluxFault::DataCrc, 0b01}},
         kScpOnly,
         nullptr,
         nullptr,
         std::pair{5, 8},
         2,
         1.0,
         0.05,
         nullptr,
         1},
        {"A2DD_ticks_of_100_ns",
         TitleDisk::A2DD,
         {},
         kScpOnly,
         nullptr,
         nullptr,
         {},
         2,
         1.0,
         0.05,
         nullptr,
         3},
        // A drive off its nominal speed, with twice the usual jitter: the clock must follow.
        {"A2HD_drive_2_percent_slow_wide_jitter",
         TitleDisk::A2HD,
         {},
         kScpOnly,
         nullptr,
         nullptr,
         {},
         2,
         1.02,
         0.10},
        {"A2DD_drive_2_percent_fast_wide_jitter",
         TitleDisk::A2DD,
         {},
         kScpOnly,
         nullptr,
         nullptr,
         {},
         2,
         0.98,
         0.10},
    };
    return rows;
}

// The tracks of a row's disk: the MUS files, the VD block and the probe.
Image smallDisk(TitleDisk disk) {
    Image image = testd88::titleDisk(disk);
    const std::int32_t lastMus = disk == TitleDisk::A2HD ? 8 : 13;
    const std::int32_t probe = disk == TitleDisk::A2HD ? 50 : 71;
    image.tracks.erase(std::remove_if(image.tracks.begin(), image.tracks.end(),
                                      [&](const auto& track) {
                                          return !(track.first >= 2 && track.first <= lastMus) &&
                                                 track.first != probe;
                                      }),
                       image.tracks.end());
    return image;
}

struct FluxParam {
    std::size_t row;
    Format format;
};

void PrintTo(const FluxParam& param, std::ostream* out) {
    *out << fluxRows()[param.row].name << " as " << testd88::formatName(param.format);
}

std::vector<FluxParam> fluxParams() {
    std::vector<FluxParam> params;
    for (std::size_t row = 0; row < fluxRows().size(); ++row) {
        for (Format format : fluxRows()[row].formats) {
            params.push_back({row, format});
        }
    }
    return params;
}

std::string fluxParamName(const ::testing::TestParamInfo<FluxParam>& info) {
    return std::string(fluxRows()[info.param.row].name) + "_" +
           testd88::formatTag(info.param.format);
}

// A row's dump in `format`.
std::optional<testd88::ImageFiles> fluxForm(const FluxRow& row, Format format) {
    Image image = smallDisk(row.disk);
    if (row.prepare) {
        row.prepare(image);
    }
    testd88::FluxOptions options;
    options.damage = row.damage;
    options.revolutions = row.revolutions;
    options.speed = row.speed;
    options.jitter = row.jitter;
    options.hfeVersion = format == Format::HFEv3 ? 3 : 1;
    options.resolution = row.resolution;
    if (format == Format::KryoFlux) {
        auto files = testd88::writeKryoFlux(image, options);
        if (!files || files->empty()) {
            return std::nullopt;
        }
        // Any file of the set will do: the last.
        const std::string given = files->rbegin()->first;
        return testd88::ImageFiles{std::move(*files), given};
    }
    const auto bytes = format == Format::SCP   ? testd88::writeScp(image, options)
                       : format == Format::MFI ? testd88::writeMfi(image, options)
                                               : testd88::writeHfe(image, options);
    if (!bytes) {
        return std::nullopt;
    }
    return testd88::ImageFiles{{{"disk", *bytes}}, "disk"};
}

// The row's disk as the D88 form holds what a controller reads of the dump.
Image fluxReference(const FluxRow& row) {
    Image image = smallDisk(row.disk);
    if (row.prepare) {
        row.prepare(image);
    }
    if (row.asRead) {
        row.asRead(image);
    }
    return image;
}

class FluxDamaged : public ::testing::TestWithParam<FluxParam> {};

TEST_P(FluxDamaged, ReadsAsWhatAControllerReads) {
    const FluxRow& row = fluxRows()[GetParam().row];
    const Format format = GetParam().format;
    const auto form = fluxForm(row, format);
    ASSERT_TRUE(form.has_value());
    const Image reference = fluxReference(row);
    ListingCheck check;
    check.skipEmptyTracks = true;
    check.recordLines = true;
    check.weakSector = row.weak;
    const ToolsSaid said = expectReadsAsD88(*form, reference, row.disk, format, check);
    if (row.warning) {
        EXPECT_NE(said.cutErr.find(row.warning), std::string::npos) << "d88cut said:\n"
                                                                    << said.cutErr;
    }
    if (row.weakLine) {
        const std::int32_t track = row.weak->first;
        const std::int32_t r = row.weak->second;  // 0: any sector of the track
        const std::string start = "  record track " + std::to_string(track) + " C" +
                                  std::to_string(track / 2) + " H" + std::to_string(track % 2) +
                                  " R" + (r == 0 ? "" : std::to_string(r) + " ");
        const auto lines = linesOf(said.listing);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line) {
                                    return line.rfind(start, 0) == 0 &&
                                           line.find(row.weakLine) != std::string::npos;
                                }))
            << "no line \"" << start << "...: " << row.weakLine << "\" in:\n"
            << said.listing;
    }
}

TEST_P(FluxDamaged, ConvertsToD88AndRaw) {
    const FluxRow& row = fluxRows()[GetParam().row];
    const auto form = fluxForm(row, GetParam().format);
    ASSERT_TRUE(form.has_value());
    expectConvertsFaithfully(*form, fluxReference(row), row.disk);
}

// Read ahead, each track's records and data are those read track by track: over every track in
// order, then one back to an early track and one that skips some; and over the tracks a cut
// names (a track named twice, walked in turn, out of turn, and one the order does not name).
TEST_P(FluxDamaged, ReadAheadReadsTheSame) {
    const auto form = fluxForm(fluxRows()[GetParam().row], GetParam().format);
    ASSERT_TRUE(form.has_value());
    testd88::TempDir dir;
    for (const auto& [name, bytes] : form->files) {
        ASSERT_TRUE(testd88::writeFile(dir.file(name), bytes));
    }
    const auto ahead = std::make_unique<D88File>();
    const auto alone = std::make_unique<D88File>();
    const auto seen = [](D88File& file, std::int32_t track) {
        const SectorRecord* records = nullptr;
        const std::int32_t count = file.trackRecords(track, records);
        std::vector<std::string> lines;
        for (std::int32_t i = 0; i < count; ++i) {
            const SectorRecord& r = records[i];
            std::vector<std::uint8_t> data(static_cast<std::size_t>(std::max(r.dataSize, 0)));
            data.resize(static_cast<std::size_t>(
                file.readRecordData(r, data.data(), static_cast<std::int32_t>(data.size()))));
            std::ostringstream line;
            line << std::hex << r.id << ' ' << r.dataSize << ' ' << int{r.status} << ' '
                 << int{r.deleted} << ' ' << int{r.density} << ' ' << int{r.goodReads} << ' '
                 << int{r.revolutionsRead} << ' ' << r.decoded << ' ' << r.dataOffset << ' '
                 << std::string(data.begin(), data.end());
            lines.push_back(line.str());
        }
        return lines;
    };
    std::vector<std::int32_t> everyTrack;
    for (std::int32_t track = 0; track < sector::kTrackCount; ++track) {
        everyTrack.push_back(track);
    }
    const std::vector<std::int32_t> named = {5, 6, 7, 3, 4, 7, 40, 12, 13, 14, 15, 16, 17, 18};
    struct Walk {
        const char* what;
        std::vector<std::int32_t> order;  // empty: every track
        std::vector<std::int32_t> tracks;
    };
    std::vector<std::int32_t> overEvery = everyTrack;
    overEvery.insert(overEvery.end(), {3, 4, 9, 10, 40, 2});
    const Walk walks[] = {
        {"every track", {}, overEvery},
        {"a cut's tracks", named, {5, 6, 7, 3, 4, 7, 40, 2, 6, 12, 41, 13, 18, 14}},
    };
    for (const Walk& walk : walks) {
        SCOPED_TRACE(walk.what);
        if (walk.order.empty()) {
            ahead->readAhead(true);
        } else {
            ahead->readAhead(walk.order.data(), static_cast<std::int32_t>(walk.order.size()));
        }
        for (D88File* file : {ahead.get(), alone.get()}) {
            ASSERT_TRUE(file->open(dir.file(form->given).c_str()));
            ASSERT_TRUE(file->selectImage(0));
        }
        for (const std::int32_t track : walk.tracks) {
            SCOPED_TRACE(track);
            EXPECT_EQ(seen(*ahead, track), seen(*alone, track));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dumps, FluxDamaged, ::testing::ValuesIn(fluxParams()), fluxParamName);

// MFI files of the older MESS layout (cells of orientations) and with times in ns (as one
// converter writes them) read as MAME's own.
TEST(MfiVariants, ReadAsTheD88Form) {
    for (const TitleDisk disk : {TitleDisk::A2HD, TitleDisk::A2DD}) {
        for (const bool old : {false, true}) {
            for (const bool nanoseconds : {false, true}) {
                SCOPED_TRACE(std::string(disk == TitleDisk::A2HD ? "2HD" : "2DD") +
                             (old ? " MESS layout" : " MAME layout") +
                             (nanoseconds ? ", ns" : ", angles"));
                const Image image = smallDisk(disk);
                const auto bytes = testd88::writeMfi(image, {}, old, nanoseconds);
                ASSERT_TRUE(bytes.has_value());
                ListingCheck check;
                check.skipEmptyTracks = true;
                check.recordLines = true;
                expectReadsAsD88({{{"disk", *bytes}}, "disk"}, image, disk, Format::MFI, check);
            }
        }
    }
}

// What a file is comes from its bytes alone: each format under another format's extension.
TEST(CrossFormatNames, ExtensionNeverDecides) {
    const char* misleading[] = {".hdm", ".d88", ".nfd", ".fdi", ".dcp", ".dim",
                                ".td0", ".xdf", ".scp", ".hfe", ".imd"};
    testd88::TempDir dir;
    const auto d88 = std::make_unique<D88File>();
    std::size_t k = 0;
    std::vector<Format> formats(std::begin(testd88::kAllFormats), std::end(testd88::kAllFormats));
    formats.insert(formats.end(), std::begin(testd88::kFluxFormats),
                   std::end(testd88::kFluxFormats));
    for (Format format : formats) {
        SCOPED_TRACE(testd88::formatName(format));
        const auto bytes = testd88::writeImage(format, testd88::titleDisk(TitleDisk::A2HD));
        ASSERT_TRUE(bytes.has_value());
        const std::string path =
            dir.file(std::string("disk") + misleading[k++ % std::size(misleading)]);
        ASSERT_TRUE(testd88::writeFile(path, *bytes));
        ASSERT_TRUE(d88->open(path.c_str()));
        EXPECT_STREQ(d88->formatName(), testd88::formatName(format));
        ASSERT_EQ(d88->imageCount(), 1);
        ASSERT_TRUE(d88->selectImage(0));
        EXPECT_EQ(d88->mediaType(), 0x20);
    }
}

// The writers themselves: the file sizes each layout gives the title's complete disks.
TEST(FormatWriters, SizesOfTheCompleteDisks) {
    const struct {
        Format format;
        std::size_t size2HD;
        std::size_t size2DD;  // 0: no 2DD form
    } cases[] = {
        {Format::D88, 1281968, 832688},
        {Format::Raw, 1261568, 819200},
        {Format::FDI, 1265664, 823296},
        {Format::DIM, 1261824, 0},
        {Format::NFDr0, 1329680, 887312},
        {Format::NFDr1, 1284704, 835520},
        {Format::DCP, 1261730, 0},
        // Blocks 0 and 1, then per cylinder both sides of 20,833 or 12,500 bytes in whole
        // 512-byte blocks.
        {Format::HFE, (2 + 77 * 82) * 512, (2 + 80 * 49) * 512},
        // The header line, the name and 0x1A, then per track its 5 bytes, the R map and a
        // type byte before each sector.
        {Format::IMD, 31 + 10 + 1 + 154 * (5 + 8 + 8 * 1025),
         31 + 6 + 1 + 160 * (5 + 5 + 5 * 1025)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testd88::formatName(c.format));
        const auto hd = testd88::writeImage(c.format, testd88::titleDisk(TitleDisk::A2HD));
        ASSERT_TRUE(hd.has_value());
        EXPECT_EQ(hd->size(), c.size2HD);
        const auto dd = testd88::writeImage(c.format, testd88::titleDisk(TitleDisk::B2DD));
        EXPECT_EQ(dd.has_value(), c.size2DD != 0);
        if (dd) {
            EXPECT_EQ(dd->size(), c.size2DD);
        }
    }
}

}  // namespace
