// What the tools print and write for the title's disks as the builder makes them, for the
// end-to-end tests that compare whole outputs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "builders/d88_builder.h"

namespace testd88 {

extern const std::string kOpenFailure;  // d88cut's and d88ls's Japanese open-failure line
extern const std::string kDiskA2HD;     // d88cut's recognition lines
extern const std::string kDiskA2DD;
extern const std::string kDiskB2DD;

// The files of a plan in writing order, each with its bytes.
using FileList = std::vector<std::pair<std::string, Bytes>>;
using Files = std::map<std::string, Bytes>;

// What the plan of disk `layout` cuts from a complete image filled as `data` with `seed`.
FileList planFiles(TitleDisk layout, TitleDisk data, std::uint8_t seed = 0);
FileList planFiles(TitleDisk disk, std::uint8_t seed = 0);
Files asMap(const FileList& files);

// d88cut's standard output for the files, in order; a file named in `skipped` has no line,
// and the VD block's read error goes before VD000 when `vdReadError` is set.
std::string cuttingLines(const FileList& files, const std::vector<std::string>& skipped = {},
                         bool vdReadError = false);

// The 2HD disk's files, named in d88ls's order, and their lengths.
const std::vector<std::pair<std::string, std::int32_t>>& fileLengths2HD();
// The title's 41 names in d88cut's order.
std::vector<std::string> allNames();

// d88ls's block for `image` (the 2HD disk, recognised) at `offset`: its header line, the disk
// line and a line for each file, ending " complete" unless `endings` says otherwise.
std::string listed2HD(int index, std::int64_t offset, const Image& image,
                      const std::map<std::string, std::string>& endings = {});
// d88ls's header line of `image` at `offset`.
std::string imageLine(int index, std::int64_t offset, const Image& image,
                      const std::string& mediaName);

// d88ls's closing section: `from(name)` is the image the file comes from, or kNothingRead or
// kNotPlanned.
constexpr int kNothingRead = -1;
constexpr int kNotPlanned = -2;
std::string runSection(const std::function<int(const std::string&)>& from);

// All the folder's files but `input`, with their bytes.
Files folderFiles(const std::string& folder, const std::string& input = "in.d88");
// Checks that the folder holds exactly `expected` besides the input, byte for byte.
void expectFolderFiles(const std::string& folder, const Files& expected);

}  // namespace testd88
