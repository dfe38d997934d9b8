#include "common/command_line.h"
#include "common/platform.h"
#include "d88conv/convert.h"

namespace {

int run(int argc, char** argv) {
    platform::removeTemporaryOnSignal();
    const int status = runD88conv(argc, argv);
    // Messages that did not reach standard output make a failed run.
    return finishStandardOutput() || status != 0 ? status : 2;
}

}  // namespace

int main(int argc, char** argv) {
    return platform::runTool(argc, argv, run);
}
