/*
 * Hands the command line to runD88ls and returns its result as the exit status.
 */
#include "d88ls.h"

int main(int argc, char** argv) {
    return runD88ls(argc, argv);
}
