// d88ls: lists what a D88 file holds and what d88cut would get from each of its images.
#pragma once

// The whole run for an argument vector: returns the exit status (0 listed, 1 usage or open
// error). Reads only; writes no file. May be called again in the same process.
int runD88ls(int argc, char** argv);
