// Writes a demo D88 file: one 2HD disk of the title's layout with made-up data.
#include <cstdio>
#include <cstring>

#include "builders/d88_builder.h"
#include "builders/test_files.h"

namespace {

constexpr char kUsage[] = "Usage: %s [FILE]\n";

}  // namespace

int main(int argc, char** argv) {
    testd88::binaryStandardStreams();
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "make_demo_d88";
    const char* path = argc > 1 ? argv[1] : "demo.d88";
    if (std::strcmp(path, "-h") == 0 || std::strcmp(path, "--help") == 0) {
        std::printf(kUsage, program);
        std::puts(
            "Writes FILE (demo.d88 by default): one 2HD disk of the title's layout with "
            "made-up data.");
        return 0;
    }
    // Any other option, or more than one file, is no name to write under.
    if (argc > 2 || (path[0] == '-' && path[1] != '\0')) {
        std::fprintf(stderr, kUsage, program);
        return 1;
    }
    if (!testd88::writeFile(path, testd88::build(testd88::titleDisk(testd88::TitleDisk::A2HD)))) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    std::printf("wrote %s\n", path);
    return 0;
}
