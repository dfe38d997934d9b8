// Runs d88ls, with and without the track listing, on arbitrary bytes: whatever the file holds,
// the listing must end, within its buffers, with status 0 or 3.
#include <cstdint>
#include <cstdio>
#include <string>

#include "d88ls.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = (fuzzd88::scratchDir("d88ls_fuzz") / "in.d88").string();
    fuzzd88::writeInput(path, data, size);
    for (const char* option : {"-t", "--"}) {
        std::string program = "d88ls";
        std::string flag = option;
        std::string file = path;
        char* argv[] = {program.data(), flag.data(), file.data(), nullptr};
        // 3 says the dump is not a good one of the title, which most inputs are not.
        const int status = runD88ls(3, argv);
        if (status != 0 && status != 3) {
            fuzzd88::fail("a readable file is listed with status 0 or 3");
        }
        std::fflush(stdout);
    }
    return 0;
}
