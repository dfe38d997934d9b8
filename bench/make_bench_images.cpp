// Writes the benchmark's image files into a folder.
#include <cstdio>
#include <string>

#include "bench_images.h"

// Builds the single-file images, writes them, then does the same for the KryoFlux set. The first
// file that cannot be written ends the run with status 1, and those written before it stay in the
// folder.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 1;
    }
    const std::string folder = argv[1];
    // The whole table is built before the first write, so all these images are in memory at once.
    // A new single-file image needs only a row here.
    const struct {
        const char* name;
        testd88::Bytes bytes;
    } images[] = {
        {"standard_2hd.d88", bench::standard2hd()},
        {"pair_2dd.d88", bench::pair2dd()},
        {"crafted_2hd.d88", bench::crafted2hd()},
        // The extension is only for people: the tools tell the format by its content.
        {"standard_2hd.hdm", bench::standard2hdAs(testd88::Format::Raw)},
        {"standard_2hd.fdi", bench::standard2hdAs(testd88::Format::FDI)},
        {"standard_2hd.nfd", bench::standard2hdAs(testd88::Format::NFDr0)},
        {"standard_2hd.imd", bench::standard2hdAs(testd88::Format::IMD)},
        {"standard_2hd.td0", bench::standard2hdAs(testd88::Format::TD0)},
        {"standard_2hd_packed.td0", bench::standard2hdAs(testd88::Format::TD0Packed)},
        {"standard_2hd.hfe", bench::standard2hdAs(testd88::Format::HFE)},
        {"standard_2hd_v3.hfe", bench::standard2hdAs(testd88::Format::HFEv3)},
        {"standard_2hd.mfi", bench::standard2hdAs(testd88::Format::MFI)},
        {"standard_2hd.scp", bench::standard2hdAs(testd88::Format::SCP)},
        {"standard_2hd_5.scp", bench::standard2hdScpRevolutions(5)},
        {"standard_2hd_255.scp", bench::standard2hdScpRevolutions(255)},
        {"hostile_255.scp", bench::hostileScp()},
        {"hostile.mfi", bench::hostileMfi()},
    };
    // Reports a failure itself but does not end the program: the caller has to turn false into the
    // exit status.
    auto write = [&folder](const std::string& name, const testd88::Bytes& bytes) {
        const std::string path = folder + "/" + name;
        if (!testd88::writeFile(path, bytes)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return false;
        }
        return true;
    };
    // By reference, as a copy would duplicate each image's bytes.
    for (const auto& image : images) {
        if (!write(image.name, image.bytes)) {
            return 1;
        }
    }
    // The KryoFlux stream set, a file a track: standard_2hd00.0.raw to standard_2hd76.1.raw.
    for (const auto& [name, bytes] : bench::standard2hdKryoFlux("standard_2hd")) {
        // The names come with the prefix already in them, so only the folder is added.
        if (!write(name, bytes)) {
            return 1;
        }
    }
    return 0;
}
