// Runs d88ls on arbitrary bytes, read from memory, with or without the track listing as the
// input's variant byte says: whatever the file holds, the listing must end, within its
// buffers, with status 0 or 3. The track listing costs the most by far (every track, listed to the
// end of the file when the counts run on), so it is the variant a mutation of that byte picks,
// not the seeds' own.
#include <cstdint>
#include <cstdio>
#include <string>

#include "d88ls.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzd88::MemoryInput input;
    std::string program = "d88ls";
    std::string flag = fuzzd88::variantByte(data, size) % 2 == 1 ? "-t" : "--";
    std::string file = input.fill(data, size);
    char* argv[] = {program.data(), flag.data(), file.data(), nullptr};
    // 3 says the dump is not a good one of the title, which most inputs are not.
    const int status = runD88ls(3, argv);
    if (status != 0 && status != 3) {
        fuzzd88::fail("a readable file is listed with status 0 or 3");
    }
    std::fflush(stdout);
    return 0;
}
