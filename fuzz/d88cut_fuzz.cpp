// d88cut's command line: the input is the arguments and a file of its own bytes, as
// tool_inputs.h reads them; the tool runs in-process in a work folder, over the title's disks
// and that file. Before each run the folder @d names holds a file and a folder at names the
// tool writes; after it the target checks what the tool promises about the files it leaves:
// only the title's names, each at its full length, nothing at all where it was not told to
// write, the file there before kept by -n, the folder kept always, no temporary file left.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/title.h"
#include "d88cut/d88cut.h"
#include "scratch.h"
#include "tool_inputs.h"

namespace fs = std::filesystem;

namespace {

// Every name the tool may write, with the length it must have.
std::map<std::string, std::uintmax_t> expectedFiles() {
    std::map<std::string, std::uintmax_t> files;
    files[title::kProgName] = title::kProgLength;
    char name[title::kFileNameSize];
    for (std::int32_t k = 0; kMusTable2HD[k].track != 0; ++k) {
        if (kMusTable2HD[k].length != kMusTable2DD[k].length) {
            fuzzd88::fail("both layout tables give every MUS file one length");
        }
        std::snprintf(name, sizeof name, title::kMusNameFormat, static_cast<int>(k));
        files[name] = static_cast<std::uintmax_t>(kMusTable2HD[k].length);
    }
    for (std::int32_t k = 0; k < title::kVdRecordCount; ++k) {
        std::snprintf(name, sizeof name, title::kVdNameFormat, static_cast<int>(k));
        files[name] = title::kVdRecordLength;
    }
    return files;
}

// Calls `visit` with the name of every entry of the folder but . and ..
template <typename Visit>
void forEachEntry(const fs::path& folder, Visit visit) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        fuzzd88::fail("cannot list a scratch folder");
    }
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            visit(dirfd(dir), entry->d_name);
        }
    }
    closedir(dir);
}

// What a -n run must leave as it was: a file of another length, and a folder, at planned names.
constexpr char kKeptFile[] = "PROG";
constexpr char kKeptFileBytes[] = "kept";
constexpr char kKeptFolder[] = "MUS05";

void makeKeptEntries() {
    const fs::path file = fuzzd88::outputFolder() / kKeptFile;
    std::FILE* stream = std::fopen(file.c_str(), "wb");
    if (stream == nullptr || std::fputs(kKeptFileBytes, stream) < 0 || std::fclose(stream) != 0 ||
        ::mkdir((fuzzd88::outputFolder() / kKeptFolder).c_str(), 0755) != 0) {
        fuzzd88::fail("cannot make the files a -n run keeps");
    }
}

// Checks the files one run left in `folder` and removes them, but for the entries named in
// `skip`. In the output folder, the file made before the run is either kept or written whole
// (kept by -n), and the folder is kept.
void checkAndClear(const fs::path& folder, bool output, bool noClobber,
                   const std::vector<std::string>& skip) {
    static const std::map<std::string, std::uintmax_t> expected = expectedFiles();
    forEachEntry(folder, [&](int dir, const char* name) {
        for (const std::string& skipped : skip) {
            if (skipped == name) {
                return;
            }
        }
        struct stat info {};
        if (fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            fuzzd88::fail("cannot look at an output file");
        }
        if (output && std::strcmp(name, kKeptFolder) == 0) {
            if (!S_ISDIR(info.st_mode) || unlinkat(dir, name, AT_REMOVEDIR) != 0) {
                fuzzd88::fail("a folder at a planned name stays as it was");
            }
            return;
        }
        const bool kept = output && std::strcmp(name, kKeptFile) == 0 && S_ISREG(info.st_mode) &&
                          info.st_size == sizeof kKeptFileBytes - 1;
        const auto known = expected.find(name);
        if (kept) {
            // Left as it was.
        } else if (output && noClobber && std::strcmp(name, kKeptFile) == 0) {
            fuzzd88::fail("-n leaves an existing file as it was");
        } else if (known == expected.end()) {
            std::fprintf(stderr, "unexpected file %s in %s\n", name, folder.c_str());
            fuzzd88::fail("only the title's files are written, where the tool is told");
        } else if (!S_ISREG(info.st_mode) ||
                   static_cast<std::uintmax_t>(info.st_size) != known->second) {
            std::fprintf(stderr, "%s: %jd bytes\n", name, static_cast<std::intmax_t>(info.st_size));
            fuzzd88::fail("every file is written at its full length");
        }
        if (unlinkat(dir, name, 0) != 0) {
            fuzzd88::fail("cannot remove an output file");
        }
    });
}

// Whether the command line asks for -n, as d88cut's help states its options: those before the
// first argument that is none.
bool asksNoClobber(std::vector<std::string> arguments) {
    static const option kOptions[] = {
        {"directory", required_argument, nullptr, 'C'},
        {"disk", required_argument, nullptr, 'd'},
        {"no-clobber", no_argument, nullptr, 'n'},
        {"any-media", no_argument, nullptr, 'a'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    return fuzzd88::asksFor(std::move(arguments), "+:C:d:nh", kOptions, 'n');
}

bool hasFlag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The tool writes into the current folder, so each run moves into the work folder. A crash
// report written meanwhile would land there and be removed with it: unless told otherwise,
// libFuzzer writes its findings where it was started. The tool's messages are dropped too.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<std::string> added;
    static std::vector<char*> newArgv;
    if (!hasFlag(*argc, *argv, "-artifact_prefix=") &&
        !hasFlag(*argc, *argv, "-exact_artifact_path=")) {
        added.push_back("-artifact_prefix=" + fs::current_path().string() + "/");
    }
    if (!hasFlag(*argc, *argv, "-close_fd_mask=")) {
        added.push_back("-close_fd_mask=3");
    }
    newArgv.push_back((*argv)[0]);
    for (std::string& flag : added) {
        newArgv.push_back(flag.data());
    }
    newArgv.insert(newArgv.end(), *argv + 1, *argv + *argc);
    newArgv.push_back(nullptr);
    *argc = static_cast<int>(newArgv.size()) - 1;
    *argv = newArgv.data();
    fuzzd88::toolRun("d88cut", nullptr, 0);  // makes the files and folders
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzd88::ToolRun run = fuzzd88::toolRun("d88cut", data, size);
    makeKeptEntries();
    const int status = fuzzd88::runTool(runD88cut, run.arguments);
    if (status < 0 || status > 2) {
        fuzzd88::fail("d88cut ends with status 0, 1 or 2");
    }
    const bool noClobber = asksNoClobber(run.arguments);
    const fs::path& runFolder = fuzzd88::runFolder();
    checkAndClear(fuzzd88::workFolder(), false, noClobber, {});
    checkAndClear(fuzzd88::outputFolder(), true, noClobber, {});
    checkAndClear(runFolder, false, noClobber,
                  {fuzzd88::workFolder().filename(), fuzzd88::outputFolder().filename()});
    forEachEntry(runFolder.parent_path(), [&runFolder](int, const char* name) {
        if (runFolder.filename() != name && fuzzd88::filesFolder().filename() != name) {
            std::fprintf(stderr, "file outside the run's folders: %s\n", name);
            fuzzd88::fail("nothing is written outside the folders the tool may name");
        }
    });
    return 0;
}
