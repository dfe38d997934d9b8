// Writes a demo D88 file: one 2HD disk of the title's layout with made-up data.
#include <cstdio>

#include "d88_builder.h"

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "demo.d88";
    if (!testd88::writeFile(path, testd88::build(testd88::titleDisk(testd88::TitleDisk::A2HD)))) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    std::printf("wrote %s\n", path);
    return 0;
}
