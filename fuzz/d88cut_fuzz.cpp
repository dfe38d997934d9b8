// Runs the whole extraction of d88cut on arbitrary bytes, in a folder of its own on a RAM disk,
// once per input, as the input's variant byte says: without a disk number, or with 1 or 2;
// plain, with -n over files already there, with -C into a sub-folder, or on the input given
// twice; with or without --any-media. After the run it checks what the tool promises about the
// files it leaves: only the title's names, each at its full length, files there before a -n
// run untouched, no temporary file left behind, and nothing written outside the folder it
// writes into. The input itself is read from memory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/title.h"
#include "d88cut/d88cut.h"
#include "scratch.h"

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

// The folder the tool runs in, inside the scratch folder, which must hold nothing else.
const fs::path& workDir() {
    static const fs::path dir = [] {
        fs::path work = fuzzd88::scratchDir("d88cut_fuzz") / "work";
        fs::create_directory(work);
        return work;
    }();
    return dir;
}

// Calls `visit` with the name of every entry of the folder but . and ..
template <typename Visit>
void forEachEntry(const char* folder, Visit visit) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) {
        fuzzd88::fail("cannot list the scratch folder");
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

// Checks the files one run left in `folder` and removes them; with `kept`, the ones a -n run
// must not touch are there as they were.
void checkAndClearOutputs(const fs::path& folder, bool kept) {
    static const std::map<std::string, std::uintmax_t> expected = expectedFiles();
    forEachEntry(folder.c_str(), [kept](int dir, const char* name) {
        struct stat info {};
        if (fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            fuzzd88::fail("cannot look at an output file");
        }
        if (kept && std::strcmp(name, kKeptFolder) == 0) {
            if (!S_ISDIR(info.st_mode) || unlinkat(dir, name, AT_REMOVEDIR) != 0) {
                fuzzd88::fail("-n leaves a folder at a planned name as it was");
            }
            return;
        }
        if (kept && std::strcmp(name, kKeptFile) == 0) {
            if (!S_ISREG(info.st_mode) || info.st_size != sizeof kKeptFileBytes - 1 ||
                unlinkat(dir, name, 0) != 0) {
                fuzzd88::fail("-n leaves an existing file as it was");
            }
            return;
        }
        const auto known = expected.find(name);
        if (known == expected.end()) {
            std::fprintf(stderr, "unexpected file %s\n", name);
            fuzzd88::fail("only the title's files are written");
        }
        if (!S_ISREG(info.st_mode) || static_cast<std::uintmax_t>(info.st_size) != known->second) {
            std::fprintf(stderr, "%s: %jd bytes\n", name, static_cast<std::intmax_t>(info.st_size));
            fuzzd88::fail("every file is written at its full length");
        }
        if (unlinkat(dir, name, 0) != 0) {
            fuzzd88::fail("cannot remove an output file");
        }
    });
}

// Checks that a folder holds nothing but `only` (or nothing at all).
void expectOnly(const fs::path& folder, const std::string& only) {
    forEachEntry(folder.c_str(), [&only](int, const char* name) {
        if (only != name) {
            std::fprintf(stderr, "file outside the output folder: %s\n", name);
            fuzzd88::fail("nothing is written outside the folder the files go to");
        }
    });
}

void runIn(const fs::path& dir, std::vector<std::string> args) {
    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0 || chdir(dir.c_str()) != 0) {
        fuzzd88::fail("cannot enter the work folder");
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int status = runD88cut(static_cast<int>(args.size()), argv.data());
    std::fflush(stdout);
    if (fchdir(home) != 0 || ::close(home) != 0) {
        fuzzd88::fail("cannot leave the work folder");
    }
    if (status != 0) {
        fuzzd88::fail("a readable file ends with status 0");
    }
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
    workDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzd88::MemoryInput input;
    static const char* const kDiskNumbers[] = {"", "1", "2"};
    static const fs::path sub = workDir() / "out";
    const std::uint8_t variant = fuzzd88::variantByte(data, size);
    const char* diskNumber = kDiskNumbers[variant % 3];
    const int mode = (variant >> 2) % 4;  // plain, -n, -C, two inputs
    const std::string path = input.fill(data, size);
    std::vector<std::string> args{"d88cut"};
    if ((variant & 0x10) != 0) {
        args.emplace_back("--any-media");
    }
    if (mode == 1) {
        args.emplace_back("-n");
        std::FILE* file = std::fopen((workDir() / kKeptFile).c_str(), "wb");
        if (file == nullptr || std::fputs(kKeptFileBytes, file) < 0 || std::fclose(file) != 0 ||
            ::mkdir((workDir() / kKeptFolder).c_str(), 0755) != 0) {
            fuzzd88::fail("cannot make the files a -n run keeps");
        }
    } else if (mode == 2) {
        args.emplace_back("-C");
        args.emplace_back(sub.string());
        if (::mkdir(sub.c_str(), 0755) != 0) {
            fuzzd88::fail("cannot make the -C folder");
        }
    }
    if (mode == 3) {
        // The same bytes twice, as a pair kept as two files: a disk number needs -d then.
        if (*diskNumber != '\0') {
            args.emplace_back("-d");
            args.emplace_back(diskNumber);
        }
        args.emplace_back(path);
        args.emplace_back(path);
    } else {
        args.emplace_back(path);
        if (*diskNumber != '\0') {
            args.emplace_back(diskNumber);
        }
    }
    runIn(workDir(), args);
    if (mode == 2) {
        checkAndClearOutputs(sub, false);
        expectOnly(workDir(), sub.filename().string());
        if (::rmdir(sub.c_str()) != 0) {
            fuzzd88::fail("cannot remove the -C folder");
        }
    } else {
        checkAndClearOutputs(workDir(), mode == 1);
    }
    expectOnly(workDir().parent_path(), workDir().filename().string());
    return 0;
}
