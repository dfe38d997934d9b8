/*
 * Checks the converter by running it on one input, once for each output name, and judging what it
 * leaves in the folder. A D88 result is opened beside the input, both are flattened to text lines
 * by the same routine, and the two lists are compared line by line. The folder listing taken at
 * the start is the yardstick for failed runs, so a pass that succeeds has to remove its own
 * outputs before the next one begins.
 */
#include "builders/conversion_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include "builders/d88_builder.h"
#include "builders/d88_check.h"
#include "builders/test_files.h"

namespace testd88 {

// The data enters a line as a hash, so a mismatch shows that contents differ but not where. Lines
// also carry the track number and keep the reader's order, which makes a moved or reordered record
// show up as a difference.
std::vector<std::string> recordLines(D88File& d88, bool asConverted) {
    std::vector<std::string> lines;
    std::vector<std::uint8_t> data(65536);
    for (std::int32_t image = 0; image < d88.imageCount(); ++image) {
        d88.selectImage(image);
        lines.push_back("image " + std::to_string(image) + " media " +
                        std::to_string(d88.mediaType()));
        for (std::int32_t track = 0; track < 164; ++track) {
            const SectorRecord* records = nullptr;
            const std::int32_t count = d88.trackRecords(track, records);
            for (std::int32_t i = 0; i < count; ++i) {
                const SectorRecord& record = records[i];
                std::int32_t length = d88.readRecordData(record, data.data(), 65536);
                const std::int32_t n = static_cast<std::int32_t>(record.id & 0xFF);
                // Only an empty read is replaced: with N 3 the length becomes 128 << 3 = 1024
                // zeros, and N 7 gives 16384. A larger N keeps length 0.
                if (asConverted && length == 0 && n <= 7) {
                    length = 128 << n;
                    std::fill(data.begin(), data.begin() + length, 0);
                }
                std::ostringstream line;
                line << "t" << track << " id " << std::hex << record.id << " status "
                     << int{record.status} << " deleted " << int{record.deleted} << " density "
                     << int{record.density} << std::dec << " length " << length << " data "
                     << std::hash<std::string>()(std::string(data.begin(), data.begin() + length));
                lines.push_back(line.str());
            }
        }
    }
    return lines;
}

namespace {

// The folder's entries.
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order, so two listings compare equal only once sorted.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

void expectConvertsSafely(const std::string& folder, const std::string& input) {
    const std::vector<std::string> before = entriesOf(folder);
    for (const char* output : {"converted.d88", "converted.img"}) {
        SCOPED_TRACE(std::string("d88conv to ") + output);
        const auto result = runProgram(D88CONV_EXE, {"d88conv", input, output}, folder);
        EXPECT_TRUE(result.status == 0 || result.status == 1 || result.status == 2)
            << result.status << " " << result.err;
        const std::string path = folder + "/" + output;
        if (result.status != 0) {
            EXPECT_EQ(entriesOf(folder), before) << "a failed run leaves nothing: " << result.err;
            continue;
        }
        Bytes bytes;
        ASSERT_TRUE(readFile(path, bytes));
        if (std::string(output) == "converted.img") {
            // A sector of size code N holds 128 << N bytes, so 128 divides the length of whole
            // sectors of mixed sizes too.
            EXPECT_EQ(bytes.size() % 128, 0u) << "whole sectors";
            std::filesystem::remove(path);
            continue;
        }
        EXPECT_EQ(d88Malformation(bytes), "");
        const auto source = std::make_unique<D88File>();
        const auto converted = std::make_unique<D88File>();
        ASSERT_TRUE(source->open((folder + "/" + input).c_str()));
        ASSERT_TRUE(converted->open(path.c_str()));
        const auto want = recordLines(*source, true);
        const auto got = recordLines(*converted, false);
        EXPECT_EQ(got.size(), want.size());
        // Stops at the shorter list, since the size check above already reports a difference in
        // length. At most four differing pairs are printed, which keeps one shifted record from
        // flooding the log.
        for (std::size_t k = 0, reported = 0; k < std::min(got.size(), want.size()); ++k) {
            if (got[k] != want[k] && reported++ < 4) {
                ADD_FAILURE() << "converted " << got[k] << "\ninput     " << want[k];
            }
        }
        // The reader is done with the converted file here, before the second run takes it as input
        // and it is removed.
        converted->close();
        const auto again = runProgram(D88CONV_EXE, {"d88conv", output, "again.d88"}, folder);
        EXPECT_EQ(again.status, 0) << again.err;
        Bytes againBytes;
        EXPECT_TRUE(readFile(folder + "/again.d88", againBytes));
        EXPECT_TRUE(againBytes == bytes) << "a second conversion changed the D88 file";
        std::filesystem::remove(folder + "/again.d88");
        std::filesystem::remove(path);
    }
}

}  // namespace testd88
