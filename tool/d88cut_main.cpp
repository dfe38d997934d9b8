#include "command_line.h"
#include "d88cut.h"
#include "output.h"

int main(int argc, char** argv) {
    removeTemporaryOnSignal();
    const int status = runD88cut(argc, argv);
    // Messages that did not reach standard output make a failed run.
    return finishStandardOutput() || status != 0 ? status : 2;
}
