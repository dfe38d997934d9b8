#include "common/command_line.h"
#include "common/platform.h"
#include "d88ls/d88ls.h"

namespace {

int run(int argc, char** argv) {
    const int status = runD88ls(argc, argv);
    // A listing that did not all reach standard output is a failed run.
    return finishStandardOutput() ? status : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return platform::runTool(argc, argv, run);
}
