#include "builders/title_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "builders/test_files.h"

namespace testd88 {

const std::string kOpenFailure =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab"
    "\x82\xdc\x82\xb9\x82\xf1\x2e\x0a";
namespace {
const std::string kRecognised = "\x82\xf0\x94\x46\x8e\xaf\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x2e\x0a";
}
const std::string kDiskA2HD = "Disk A(2HD)" + kRecognised;
const std::string kDiskA2DD = "Disk A(2DD)" + kRecognised;
const std::string kDiskB2DD = "Disk B(2DD)" + kRecognised;

namespace {

const std::int32_t kMusLengths[26] = {2048, 2048, 1024, 1024, 1024, 1024, 1024, 2048, 2048,
                                      2048, 1024, 1024, 1024, 2048, 1024, 2048, 2048, 2048,
                                      2048, 2048, 3072, 2048, 2048, 5120, 7168, 2048};

std::string numbered(const char* format, int k) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, k);
    return buffer;
}

struct Position {
    std::int32_t track, r;
};

// `length` bytes of consecutive sectors from `at`, `perTrack` sectors a track.
Bytes run(TitleDisk data, std::uint8_t seed, std::int32_t perTrack, Position& at,
          std::int32_t length) {
    Bytes out;
    while (static_cast<std::int32_t>(out.size()) < length) {
        const Bytes sector = sectorData(data, seed, at.track, at.r);
        out.insert(out.end(), sector.begin(), sector.end());
        at = at.r == perTrack ? Position{at.track + 1, 1} : Position{at.track, at.r + 1};
    }
    return out;
}

}  // namespace

FileList planFiles(TitleDisk layout, TitleDisk data, std::uint8_t seed) {
    FileList files;
    const std::int32_t perTrack = layout == TitleDisk::A2HD ? 8 : 5;
    Position prog = layout == TitleDisk::A2HD ? Position{50, 1} : Position{71, 1};
    if (layout != TitleDisk::A2DD) {
        files.emplace_back("PROG", run(data, seed, perTrack, prog, 196608));
    }
    if (layout == TitleDisk::B2DD) {
        return files;
    }
    Position at{2, 1};
    for (int k = 0; k < 26; ++k) {
        files.emplace_back(numbered("MUS%02d", k), run(data, seed, perTrack, at, kMusLengths[k]));
    }
    const Bytes vd = run(data, seed, perTrack, at, 7168);
    for (int k = 0; k < 14; ++k) {
        files.emplace_back(numbered("VD%03d", k),
                           Bytes(vd.begin() + 512 * k, vd.begin() + 512 * (k + 1)));
    }
    return files;
}

FileList planFiles(TitleDisk disk, std::uint8_t seed) {
    return planFiles(disk, disk, seed);
}

Files asMap(const FileList& files) {
    return Files(files.begin(), files.end());
}

std::string cuttingLines(const FileList& files, const std::vector<std::string>& skipped,
                         bool vdReadError) {
    std::string out;
    for (const auto& file : files) {
        if (vdReadError && file.first == "VD000") {
            out += "read error = 0805\n";
        }
        bool skip = false;
        for (const std::string& name : skipped) {
            skip = skip || name == file.first;
        }
        if (!skip) {
            out += "cutting ... " + file.first + "\n";
        }
    }
    return out;
}

const std::vector<std::pair<std::string, std::int32_t>>& fileLengths2HD() {
    static const std::vector<std::pair<std::string, std::int32_t>> lengths = [] {
        std::vector<std::pair<std::string, std::int32_t>> out{{"PROG", 196608}};
        for (int k = 0; k < 26; ++k) {
            out.emplace_back(numbered("MUS%02d", k), kMusLengths[k]);
        }
        for (int k = 0; k < 14; ++k) {
            out.emplace_back(numbered("VD%03d", k), 512);
        }
        return out;
    }();
    return lengths;
}

std::vector<std::string> allNames() {
    std::vector<std::string> names;
    for (const auto& file : fileLengths2HD()) {
        names.push_back(file.first);
    }
    return names;
}

std::string imageLine(int index, std::int64_t offset, const Image& image,
                      const std::string& mediaName) {
    return "image " + std::to_string(index) + ": offset " + std::to_string(offset) + ", size " +
           std::to_string(build(image).size()) + ", media " + mediaName + ", tracks " +
           std::to_string(image.tracks.size()) + ", name \"" + image.name + "\"\n";
}

std::string listed2HD(int index, std::int64_t offset, const Image& image,
                      const std::map<std::string, std::string>& endings) {
    std::string out = imageLine(index, offset, image, "2HD") + "  disk Disk A(2HD)\n";
    for (const auto& [name, length] : fileLengths2HD()) {
        char line[32];
        std::snprintf(line, sizeof line, "  file %-5s %6d", name.c_str(), length);
        const auto ending = endings.find(name);
        out += line + (ending == endings.end() ? std::string(" complete") : ending->second) + "\n";
    }
    return out;
}

std::string runSection(const std::function<int(const std::string&)>& from) {
    std::string lines;
    int written = 0;
    for (const std::string& name : allNames()) {
        char line[64];
        const int image = from(name);
        if (image >= 0) {
            ++written;
            std::snprintf(line, sizeof line, "  writes %-5s from image %d\n", name.c_str(), image);
        } else {
            std::snprintf(line, sizeof line,
                          image == kNothingRead ? "  no %-5s: nothing could be read\n"
                                                : "  no %-5s: no recognised disk holds it\n",
                          name.c_str());
        }
        lines += line;
    }
    return "\nrun: " + std::to_string(written) + " of 41 files written\n" + lines;
}

Files folderFiles(const std::string& folder, const std::string& input) {
    Files found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != input) {
            readFile(entry.path().string(), found[name]);
        }
    }
    return found;
}

void expectFolderFiles(const std::string& folder, const Files& expected) {
    const Files found = folderFiles(folder);
    ASSERT_EQ(found.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        ASSERT_EQ(found.count(name), 1u) << name;
        EXPECT_TRUE(found.at(name) == bytes) << name << " differs";
    }
}

}  // namespace testd88
