/*
 * Runs a conversion from command line to exit status: the options are parsed, the inputs are
 * opened and counted, and only then is the output created and filled. The inputs go through one
 * shared reader, g_input, which the D88 and raw writers read from directly, so an image must be
 * selected there before a writer is called. g_openInput remembers which input that reader holds,
 * and has to change together with it. Writers append to the output stream, which convert opens,
 * closes after success and drops in either case. Failures travel back as an Outcome, which convert
 * turns into a message and a status.
 */
#include "d88conv/convert.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/command_line.h"
#include "common/messages.h"
#include "common/platform.h"
#include "d88conv/d88_writer.h"
#include "d88conv/output_stream.h"
#include "d88conv/raw_writer.h"

D88File g_input;

namespace {

enum class OutputFormat : std::uint8_t { Unknown, D88, Raw };

// The pointers go into the argument vector and nothing is copied, so argv must outlive the run.
// The format may be Unknown only while parsing: parseOptions goes on with D88 or Raw, or ends the
// run.
struct Options {
    OutputFormat format;
    std::int32_t image;  // -1: every image
    bool noClobber;
    const char* name;  // null: each input image's own (D88) or none
    char** inputs;
    int inputCount;
    const char* output;
};

// The output formats by name (-f) and by OUTPUT's extension.
struct FormatName {
    const char* name;
    OutputFormat format;
};
constexpr FormatName kFormatNames[] = {{"d88", OutputFormat::D88}, {"raw", OutputFormat::Raw}};
// Written without the dot, as extensionOf returns them. Several extensions may share a format, and
// a new one needs only an entry here.
constexpr FormatName kExtensions[] = {
    {"d88", OutputFormat::D88}, {"d77", OutputFormat::D88}, {"d68", OutputFormat::D88},
    {"hdm", OutputFormat::Raw}, {"xdf", OutputFormat::Raw}, {"2hd", OutputFormat::Raw},
    {"img", OutputFormat::Raw}, {"ima", OutputFormat::Raw}, {"raw", OutputFormat::Raw},
};

// Compares ASCII letters without regard to case: "OUT.D88" is a D88 file.
bool sameWord(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        if (lower(*a) != lower(*b)) {
            return false;
        }
    }
    // True only when both words ended together: "d8" against "d88" leaves '\0' against '8' and
    // does not match.
    return *a == *b;
}

// Serves both tables, the array's length being deduced from the argument. A word found in neither
// comes back as Unknown, which parseOptions treats as a usage error.
template <std::size_t kCount>
OutputFormat formatNamed(const FormatName (&names)[kCount], const char* word) {
    for (const FormatName& entry : names) {
        if (sameWord(entry.name, word)) {
            return entry.format;
        }
    }
    return OutputFormat::Unknown;
}

// The extension of the path's last part, after its last dot; null when it has none.
const char* extensionOf(const char* path) {
    const char* extension = nullptr;
    for (const char* at = path; *at != '\0'; ++at) {
        if (*at == '/' || *at == '\\') {
            // A dot in a folder's name does not count: "disks.d88/out" gives null, while
            // "disks/a.b.hdm" gives "hdm". A path ending in a dot gives an empty word, which
            // matches no table entry.
            extension = nullptr;
        } else if (*at == '.') {
            extension = at + 1;
        }
    }
    return extension;
}

// A whole decimal number of at most 9 digits, else -1.
std::int32_t imageNumberOf(const char* text) {
    std::int32_t value = 0;
    std::int32_t digits = 0;
    for (; *text >= '0' && *text <= '9' && digits < 10; ++text, ++digits) {
        value = value * 10 + (*text - '0');
    }
    // The text has to end where its digits do: "12" gives 12, but "12x" stops at the x and gives
    // -1, as does an empty text for want of a digit.
    return *text == '\0' && digits > 0 && digits <= 9 ? value : -1;
}

// Parses the command line; returns -1 to go on, else the exit status.
int parseOptions(int argc, char** argv, Options& options) {
    const char* program = programName(argc, argv, "d88conv");
    if (answerInfoOption(argc, argv, "d88conv", message::conv::kUsage, message::conv::kHelp)) {
        return 0;
    }
    // Values above any character, so that a long option without a letter cannot be mistaken for a
    // short one.
    enum { kName = 256, kInfo };
    static const option kLongOptions[] = {
        {"format", required_argument, nullptr, 'f'},
        {"image", required_argument, nullptr, 'i'},
        {"no-clobber", no_argument, nullptr, 'n'},
        {"name", required_argument, nullptr, kName},
        {"help", no_argument, nullptr, kInfo},
        {"version", no_argument, nullptr, kInfo},
        {nullptr, 0, nullptr, 0},
    };
    options = {OutputFormat::Unknown, -1, false, nullptr, nullptr, 0, nullptr};
    // Zero makes GNU getopt start afresh, with its hidden scanning state reset too; this matters
    // because the run may be called again in the same process.
    optind = 0;
    // getopt's own messages are turned off, since printOptionError reports the bad option instead.
    opterr = 0;
    // The leading '+' ends the options at the first file name, so a later argument starting with a
    // dash is taken as a file. The ':' after it makes a missing argument come back as ':' rather
    // than '?'.
    for (int got; (got = getopt_long(argc, argv, "+:f:i:nh", kLongOptions, nullptr)) != -1;) {
        if (got == '?' || got == ':') {
            printOptionError(program, got, argc, argv, kLongOptions);
            return usageError(program, message::conv::kUsage);
        }
        if (got == 'f') {
            options.format = formatNamed(kFormatNames, optarg);
            if (options.format == OutputFormat::Unknown) {
                printMessage(stderr, message::conv::kUnknownFormat, program, optarg);
                return usageError(program, message::conv::kUsage);
            }
        } else if (got == 'i') {
            options.image = imageNumberOf(optarg);
            if (options.image < 0) {
                printMessage(stderr, message::conv::kBadImageNumber, program, optarg);
                return usageError(program, message::conv::kUsage);
            }
        } else if (got == 'n') {
            options.noClobber = true;
        } else if (got == kName) {
            // Checked here because writeD88Image puts the name into a buffer of kNameLength bytes
            // and a terminator.
            if (std::strlen(optarg) > static_cast<std::size_t>(sector::kNameLength)) {
                printMessage(stderr, message::conv::kNameTooLong, program, optarg);
                return usageError(program, message::conv::kUsage);
            }
            options.name = optarg;
        } else {
            // Reached by help and version when answerInfoOption did not already answer them, that
            // is, when they are mixed with other arguments.
            printMessage(stderr, message::kInfoNotAlone, program);
            return usageError(program, message::conv::kUsage);
        }
    }
    // At least one input and the output must remain. With "a.d88 b.d88 out.d88" left, rest is 3,
    // so inputCount is 2 and the last argument is the output.
    const int rest = argc - optind;
    if (rest < 2) {
        printMessage(stderr, message::conv::kMissingFiles, program);
        return usageError(program, message::conv::kUsage);
    }
    options.inputs = argv + optind;
    options.inputCount = rest - 1;
    options.output = argv[argc - 1];
    // A format given with -f wins; the output's extension is looked at only without one.
    if (options.format == OutputFormat::Unknown) {
        const char* extension = extensionOf(options.output);
        options.format =
            extension != nullptr ? formatNamed(kExtensions, extension) : OutputFormat::Unknown;
        if (options.format == OutputFormat::Unknown) {
            printMessage(stderr, message::conv::kUnknownExtension, program, options.output);
            return usageError(program, message::conv::kUsage);
        }
    }
    return -1;
}

// The input open now, so that a run over one input opens it once; -1: none.
int g_openInput = -1;

bool openInput(const Options& options, int index) {
    if (g_openInput == index) {
        return true;
    }
    // Forgotten before the attempt, so that a failed open does not leave the old index claiming
    // that its input is still there.
    g_openInput = -1;
    const char* path = options.inputs[index];
    flushStandardOutput();
    if (!g_input.open(path)) {
        printOpenFailure(path, g_input.error());
        return false;
    }
    g_openInput = index;
    return true;
}

// The index is reset along with the reader; otherwise the next openInput of the same index would
// return true with nothing open.
void closeInput() {
    g_input.close();
    g_openInput = -1;
}

// Opens every input once before anything is written: each must open and hold an image.
// Returns how many images they hold, or -1 after saying why one does not do.
std::int32_t countImages(const Options& options) {
    std::int32_t total = 0;
    bool allUsable = true;
    for (int k = 0; k < options.inputCount; ++k) {
        const char* path = options.inputs[k];
        if (!openInput(options, k)) {
            allUsable = false;
            // The loop goes on after an unusable input, so that one run names each of them. The
            // total then no longer matters, as -1 is returned.
            continue;
        }
        // Only a warning: the input stays usable, and the images counted are those imageCount
        // gives.
        if (g_input.hasMoreImages()) {
            printPathLine(stderr, message::kMoreImages, path);
        }
        if (g_input.error() != 0) {
            printPathLine(stderr, message::kCannotRead, path, std::strerror(g_input.error()));
            allUsable = false;
        } else if (g_input.imageCount() == 0) {
            printPathLine(stderr, message::conv::kNoImage, path);
            allUsable = false;
        }
        total += g_input.imageCount();
        // The last input is left open. With a single input, writeImages then finds index 0 already
        // open and does not read it in again.
        if (k + 1 < options.inputCount) {
            closeInput();
        }
    }
    return allUsable ? total : -1;
}

// Says what the dump holds of the image just written, as d88cut says it of a file.
void reportImage(std::int32_t runIndex, const ImageReport& report) {
    char label[32];
    std::snprintf(label, sizeof label, message::conv::kImageLabel, static_cast<int>(runIndex));
    flushStandardOutput();
    if (report.badSectors > 0) {
        const SectorAddress& at = report.firstBad;
        printMessage(stderr, message::kMarkedBad, label, static_cast<int>(report.badSectors),
                     static_cast<int>(report.sectors), static_cast<int>(at.track),
                     static_cast<int>(at.c), static_cast<int>(at.h), static_cast<int>(at.r),
                     static_cast<unsigned>(report.firstBadStatus));
    }
    if (report.differingCopies > 0) {
        const SectorAddress& at = report.firstDiffering;
        printMessage(stderr, message::conv::kDifferingCopiesKept, label, static_cast<int>(at.track),
                     static_cast<int>(at.c), static_cast<int>(at.h), static_cast<int>(at.r),
                     static_cast<int>(report.differingCopies));
    }
    if (report.shortSectors > 0) {
        printMessage(stderr, message::conv::kShortSectors, label,
                     static_cast<int>(report.shortSectors), static_cast<int>(report.sectorBytes));
    }
    if (report.missingSectors > 0) {
        printMessage(stderr, message::conv::kMissingSectors,
                     static_cast<int>(report.missingSectors));
    }
}

Outcome writeD88Image(const Options& options, std::int32_t runIndex, ImageReport& report) {
    // A name from the command line goes to every D88 image written. Without it, an image keeps its
    // own name only if the input is itself D88, which is told by the address of the format object.
    const char* given = options.name != nullptr            ? options.name
                        : &g_input.format() == &kD88Format ? g_input.name()
                                                           : "";
    char name[sector::kNameLength + 1];
    copyImageName(name, reinterpret_cast<const std::uint8_t*>(given),
                  static_cast<std::int32_t>(std::strlen(given)));
    return d88writer::writeImage(name, runIndex, report);
}

// Raw: one image alone in the output, so that a disk written in one pass and found not to be
// as guessed is started again from an empty file.
Outcome writeRawImage(ImageReport& report) {
    rawwriter::Plan plan = {};
    bool replan = false;
    // The writer sets replan when its guess at the layout failed; its outcome is then ignored. The
    // second way works out the plan from the image first and writes only if that succeeded.
    const Outcome once = rawwriter::writeInOnePass(plan, report, replan);
    if (!replan) {
        return once;
    }
    // Throws away all output so far, not just this image's. That loses nothing because convert
    // refuses a raw output of several images.
    if (!stream::restart()) {
        return Outcome::OutputFailed;
    }
    const Outcome planned = rawwriter::plan(plan);
    return planned == Outcome::Written ? rawwriter::writeImage(plan, report) : planned;
}

// Writes the images of the run (every one, or options.image alone) to the open stream.
Outcome writeImages(const Options& options) {
    // Numbers the images across all inputs, as the image option does. If the first input holds 2
    // images and the second 3, image 3 is the second input's index 1. Skipped images are counted
    // too, since continue still runs both increments.
    std::int32_t runIndex = 0;
    std::int32_t droppedTracks = 0;
    for (int k = 0; k < options.inputCount; ++k) {
        const char* path = options.inputs[k];
        if (!openInput(options, k)) {
            return Outcome::InputFailed;  // said; it opened a moment ago
        }
        const std::int32_t imageCount = g_input.imageCount();
        for (std::int32_t index = 0; index < imageCount; ++index, ++runIndex) {
            if (options.image >= 0 && runIndex != options.image) {
                continue;
            }
            ImageReport report = {};
            // An image whose header, read a moment ago, cannot be read now fails as a read.
            Outcome outcome = Outcome::InputFailed;
            if (g_input.selectImage(index)) {
                outcome = options.format == OutputFormat::D88
                              ? writeD88Image(options, runIndex, report)
                              : writeRawImage(report);
                droppedTracks += report.droppedTracks;
            }
            // Only a failed read is reported here, where the path is known. A failed output is
            // reported by convert, and a refusal was reported by the writer. EIO stands in when
            // the reader has no error number of its own.
            if (outcome == Outcome::InputFailed) {
                flushStandardOutput();
                printPathLine(stderr, message::kCannotRead, path,
                              std::strerror(g_input.error() != 0 ? g_input.error() : EIO));
            }
            if (outcome != Outcome::Written) {
                return outcome;
            }
            reportImage(runIndex, report);
        }
        closeInput();
    }
    // Said once for the whole run, with the sum over its images. The last number is the highest
    // track the table can hold: 163 for 164 entries.
    if (droppedTracks > 0) {
        printMessage(stderr, message::conv::kTracksDropped, static_cast<int>(droppedTracks),
                     static_cast<int>(d88writer::kTableTracks - 1));
    }
    return Outcome::Written;
}

// The run after its command line: returns the exit status.
int convert(const Options& options) {
    // This and the checks after it come before the output is touched, so a run they stop leaves an
    // existing output as it was.
    const std::int32_t images = countImages(options);
    if (images < 0) {
        return 1;
    }
    // Images count from 0, so with 3 images the highest valid number is 2. The -1 for every image
    // passes.
    if (options.image >= images) {
        printMessage(stderr, message::conv::kNoSuchImage, static_cast<int>(options.image),
                     static_cast<int>(images));
        return 1;
    }
    if (options.format == OutputFormat::Raw && options.image < 0 && images > 1) {
        printMessage(stderr, message::conv::kRawOfSeveral, static_cast<int>(images));
        return 1;
    }
    int error = 0;
    const char* name = platform::openFolderOf(options.output, error);
    if (name == nullptr) {
        printPathLine(stderr, message::kCannotWrite, options.output, std::strerror(error));
        return 2;
    }
    // An output that is already there is not a failure: the run ends with status 0 and writes
    // nothing.
    if (options.noClobber && platform::existsInOutputFolder(name)) {
        printPathLine(stderr, message::kExistsNotReplaced, options.output);
        platform::closeOutputFolder();
        return 0;
    }
    // Stays as it is if the stream cannot be opened, so that case is reported below like a failed
    // write.
    Outcome outcome = Outcome::OutputFailed;
    if (stream::open(name)) {
        // Every track is read in order: the next ones decode while one is written.
        g_input.readAhead(true);
        outcome = writeImages(options);
        g_input.readAhead(false);
        // Closing can fail as well, when the last buffered bytes are written or the file is
        // finished, so an image counts as written only after it.
        if (outcome == Outcome::Written && !stream::close()) {
            outcome = Outcome::OutputFailed;
        }
    }
    const long long written = stream::size();
    // Done on every path; after a failure it discards the unfinished output. The stream's error
    // number survives it and is still read for the message below.
    stream::drop();
    platform::closeOutputFolder();
    flushStandardOutput();
    if (outcome == Outcome::OutputFailed) {
        printPathLine(stderr, message::kCannotWrite, options.output,
                      platform::errorText(stream::error()));
        return 2;
    }
    // What remains is a failed read, status 1, or a refused image, status 2; both have been
    // reported already.
    if (outcome != Outcome::Written) {
        return outcome == Outcome::InputFailed ? 1 : 2;
    }
    char detail[64];
    std::snprintf(
        detail, sizeof detail, message::conv::kWroteDetail,
        options.format == OutputFormat::D88 ? message::conv::kFormatD88 : message::conv::kFormatRaw,
        written);
    printPathLine(stdout, message::conv::kWrote, options.output, detail);
    return 0;
}

}  // namespace

int runD88conv(int argc, char** argv) {
    // A console window of its own closes when the run ends: it waits until a key is pressed.
    const bool ownWindow = platform::hasOwnConsoleWindow();
    Options options;
    int status = parseOptions(argc, argv, options);
    // Negative means there is work to do; a usage error or an answered help request skips straight
    // to the end.
    if (status < 0) {
        // g_input and g_openInput outlive a run. Without this, a second call could take an input
        // left from the first for its own input of the same index.
        closeInput();
        status = convert(options);
        closeInput();
    }
    if (ownWindow) {
        flushStandardOutput();
        platform::waitForKeyBeforeClosing(message::kPressAKey);
    }
    return status;
}
