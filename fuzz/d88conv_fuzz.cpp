// d88conv on arbitrary bytes, in-process, in a scratch folder of its own: every input is
// converted to D88 and to raw. After each run the target checks what the tool promises: a
// status of 0, 1 or 2; after a failure nothing in the folder; a D88 file well-formed (its size
// fields, track table and record counts state what it holds), re-read record by record as the
// input reads, and converted again to the same bytes; a raw image of whole sectors. The input
// itself is read from memory.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "builders/d88_builder.h"
#include "builders/d88_check.h"
#include "d88_file.h"
#include "d88conv/convert.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

// 4 MiB each: static, never on the stack.
D88File g_source;
D88File g_converted;
std::uint8_t g_sourceData[65536];
std::uint8_t g_convertedData[65536];

const fs::path& workFolder() {
    static const fs::path folder = fuzzd88::scratchDir("d88conv_fuzz");
    return folder;
}

std::vector<std::string> entries() {
    std::vector<std::string> names;
    DIR* dir = opendir(workFolder().c_str());
    if (dir == nullptr) {
        fuzzd88::fail("cannot list the scratch folder");
    }
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    return names;
}

int convert(const std::string& input, const std::string& output) {
    std::string arguments[] = {"d88conv", input, output};
    char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), nullptr};
    const int status = runD88conv(3, argv);
    if (status != 0 && status != 1 && status != 2) {
        fuzzd88::fail("d88conv ends with status 0, 1 or 2");
    }
    if (std::fflush(stdout) != 0) {
        std::clearerr(stdout);
    }
    return status;
}

// The output alone in the folder after a run that wrote it, nothing after one that failed.
void expectLeft(const char* output, bool written) {
    const std::vector<std::string> left = entries();
    if (left.size() != (written ? 1u : 0u) || (written && left[0] != output)) {
        for (const std::string& name : left) {
            std::fprintf(stderr, "left: %s\n", name.c_str());
        }
        fuzzd88::fail("a run leaves its output alone, a failed one nothing");
    }
}

testd88::Bytes readWhole(const fs::path& path) {
    testd88::Bytes bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        fuzzd88::fail("cannot read an output file");
    }
    std::uint8_t chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::fclose(file);
    return bytes;
}

// The data d88conv writes for a record: what the reader holds, or a sector of zeros.
std::int32_t convertedData(D88File& reader, const SectorRecord& record, std::uint8_t* data) {
    std::int32_t length = reader.readRecordData(record, data, 65535);
    const std::int32_t n = static_cast<std::int32_t>(record.id & 0xFF);
    if (length == 0 && n <= 7) {
        length = 128 << n;
        std::memset(data, 0, static_cast<std::size_t>(length));
    }
    return length;
}

// Every image and track of the D88 file re-reads as the input did.
void expectSameRecords(const char* input, const fs::path& output) {
    if (!g_source.open(input) || !g_converted.open(output.c_str())) {
        fuzzd88::fail("both files open again");
    }
    if (g_converted.imageCount() != g_source.imageCount()) {
        fuzzd88::fail("one image per input image");
    }
    for (std::int32_t image = 0; image < g_source.imageCount(); ++image) {
        if (!g_source.selectImage(image) || !g_converted.selectImage(image)) {
            fuzzd88::fail("every image converted selects again");
        }
        if ((g_converted.mediaType() & 0xFF) != (g_source.mediaType() & 0xFF)) {
            fuzzd88::fail("an image keeps its media type");
        }
        for (std::int32_t track = 0; track < 164; ++track) {
            const SectorRecord* source = nullptr;
            const SectorRecord* converted = nullptr;
            const std::int32_t count = g_source.trackRecords(track, source);
            if (g_converted.trackRecords(track, converted) != count) {
                fuzzd88::fail("a track keeps its records");
            }
            for (std::int32_t i = 0; i < count; ++i) {
                const SectorRecord& from = source[i];
                const SectorRecord& to = converted[i];
                if (from.id != to.id || from.status != to.status || from.deleted != to.deleted ||
                    from.density != to.density) {
                    fuzzd88::fail("a record keeps its ID, status, deleted and density bytes");
                }
                const std::int32_t length = convertedData(g_source, from, g_sourceData);
                if (g_converted.readRecordData(to, g_convertedData, 65535) != length ||
                    std::memcmp(g_sourceData, g_convertedData, static_cast<std::size_t>(length)) !=
                        0) {
                    fuzzd88::fail("a record keeps its data");
                }
            }
        }
    }
    g_source.close();
    g_converted.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzd88::MemoryInput input;
    const char* path = input.fill(data, size);
    const fs::path d88 = workFolder() / "out.d88";
    const fs::path again = workFolder() / "again.d88";
    const fs::path raw = workFolder() / "out.img";

    const bool d88Written = convert(path, d88.string()) == 0;
    expectLeft("out.d88", d88Written);
    if (d88Written) {
        const testd88::Bytes bytes = readWhole(d88);
        const std::string wrong = testd88::d88Malformation(bytes);
        if (!wrong.empty()) {
            std::fprintf(stderr, "%s\n", wrong.c_str());
            fuzzd88::fail("a D88 file written is well-formed");
        }
        expectSameRecords(path, d88);
        if (convert(d88.string(), again.string()) != 0 || readWhole(again) != bytes) {
            fuzzd88::fail("a D88 file converted again gives the same bytes");
        }
        fs::remove(again);
        fs::remove(d88);
    }

    const bool rawWritten = convert(path, raw.string()) == 0;
    expectLeft("out.img", rawWritten);
    if (rawWritten) {
        struct stat info {};
        if (::stat(raw.c_str(), &info) != 0 || info.st_size % 128 != 0) {
            fuzzd88::fail("a raw image holds whole sectors");
        }
        fs::remove(raw);
    }
    return 0;
}
