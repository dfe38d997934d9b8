// Writes the benchmark's D88 files into a folder.
#include <cstdio>
#include <string>

#include "bench_images.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 1;
    }
    const std::string folder = argv[1];
    const struct {
        const char* name;
        testd88::Bytes bytes;
    } images[] = {
        {"standard_2hd.d88", bench::standard2hd()},
        {"pair_2dd.d88", bench::pair2dd()},
        {"crafted_2hd.d88", bench::crafted2hd()},
    };
    for (const auto& image : images) {
        const std::string path = folder + "/" + image.name;
        if (!testd88::writeFile(path, image.bytes)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
