// What the command lines of both tools have in common.
#pragma once

#include <getopt.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/messages.h"
#include "common/platform.h"

// Writes a text for a person to read (see platform::writeText): on a UTF-8 terminal the
// Japanese messages in UTF-8, on a Windows console in its own characters.
inline void printText(std::FILE* stream, const char* text,
                      platform::TextEncoding encoding = platform::TextEncoding::Utf8) {
    platform::writeText(stream, text, std::strlen(text), encoding);
}

// Room for a message line with the longest path a system allows in it.
inline char g_messageLine[16384];

// Formats a message line (at least one value, for the format is not a literal here) and writes
// it as printText does; a line too long for the room goes out as it is.
template <typename... Values>
void printMessage(std::FILE* stream, const char* format, Values... values) {
    static_assert(sizeof...(Values) > 0, "a text without values goes through printText");
    const int length = std::snprintf(g_messageLine, sizeof g_messageLine, format, values...);
    if (length < 0) {
        return;
    }
    if (static_cast<std::size_t>(length) >= sizeof g_messageLine) {
        std::fprintf(stream, format, values...);
        return;
    }
    platform::writeText(stream, g_messageLine, static_cast<std::size_t>(length),
                        platform::TextEncoding::Utf8);
}

// The program's name as invoked, for the usage line.
inline const char* programName(int argc, char** argv, const char* fallback) {
    return argc > 0 && argv[0] != nullptr ? argv[0] : fallback;
}

// Ends a usage error: the usage line (its one %s the program) and the pointer to --help, after
// the line that named the problem. Returns the status of a usage error.
inline int usageError(const char* program, const char* usage) {
    printMessage(stderr, usage, program);
    printMessage(stderr, message::kTryHelp, program);
    return 1;
}

// The disk number -d takes: exactly "1" or "2". False, after naming the problem, for any other.
inline bool diskNumberOption(const char* program, const char* text, std::int32_t& number) {
    if ((text[0] != '1' && text[0] != '2') || text[1] != '\0') {
        printMessage(stderr, message::kInvalidDiskNumber, program, text);
        return false;
    }
    number = text[0] - '0';
    return true;
}

inline bool isOption(const char* argument, const char* shortName, const char* longName) {
    return (shortName != nullptr && std::strcmp(argument, shortName) == 0) ||
           std::strcmp(argument, longName) == 0;
}

// Says what is wrong with the option getopt_long refused (it returned '?' or ':'; opterr is 0
// and the option string starts with ':'), from the element it stopped at and optopt.
inline void printOptionError(const char* program, int got, int argc, char** argv,
                             const option* longOptions) {
    const char* element = optind >= 1 && optind - 1 < argc ? argv[optind - 1] : "";
    if (std::strncmp(element, "--", 2) == 0 && element[2] != '\0') {
        const char* equals = std::strchr(element, '=');
        const std::size_t nameLength =
            equals != nullptr ? static_cast<std::size_t>(equals - element) : std::strlen(element);
        const option* known = nullptr;
        // The options the name abbreviates; ambiguous when they do not all mean the same.
        const option* first = nullptr;
        bool ambiguous = false;
        for (const option* candidate = longOptions; candidate->name != nullptr; ++candidate) {
            if (std::strncmp(candidate->name, element + 2, nameLength - 2) != 0) {
                continue;
            }
            if (std::strlen(candidate->name) == nameLength - 2) {
                known = candidate;
            } else if (first == nullptr) {
                first = candidate;
            } else if (candidate->val != first->val || candidate->has_arg != first->has_arg) {
                ambiguous = true;
            }
        }
        if (known == nullptr && ambiguous) {
            printMessage(stderr, message::kAmbiguousOption, program, element);
            for (const option* candidate = longOptions; candidate->name != nullptr; ++candidate) {
                if (std::strncmp(candidate->name, element + 2, nameLength - 2) == 0) {
                    printMessage(stderr, message::kAmbiguousCandidate, candidate->name);
                }
            }
            printText(stderr, "\n");
            return;
        }
        // The element is the refused one when getopt knows no option for it or names this one.
        if (known == nullptr || optopt == 0 || optopt == known->val) {
            char name[64];
            std::snprintf(name, sizeof name, "%.*s", static_cast<int>(nameLength), element);
            if (known == nullptr) {
                printMessage(stderr, message::kUnrecognizedOption, program, element);
            } else if (equals != nullptr && known->has_arg == no_argument) {
                printMessage(stderr, message::kLongOptionTakesNoArgument, program, name);
            } else {
                printMessage(stderr, message::kLongOptionNeedsArgument, program, name);
            }
            return;
        }
    }
    printMessage(stderr, got == ':' ? message::kOptionNeedsArgument : message::kInvalidOption,
                 program, optopt);
}

// Room for a path with every byte escaped.
inline char g_escapedPath[4 * 4096 + 1];

// Prints the line `format` with `path` for its first %s and `detail` for a second one. The
// path's control bytes are escaped as a name's are: a newline or an escape in a file name
// must not forge a line or drive the terminal. The line goes out whole, as printMessage's.
inline void printPathLine(std::FILE* out, const char* format, const char* path,
                          const char* detail = "") {
    const char* conversion = std::strstr(format, "%s");
    if (conversion == nullptr) {
        printText(out, format);
        return;
    }
    std::size_t length = 0;
    for (const char* at = path; at != nullptr && *at != '\0'; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (length + 5 > sizeof g_escapedPath) {
            length = sizeof g_escapedPath;  // does not fit: written piece by piece below
            break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            length += static_cast<std::size_t>(std::snprintf(
                g_escapedPath + length, 5, message::kListNameEscape, static_cast<unsigned>(byte)));
        } else {
            g_escapedPath[length++] = static_cast<char>(byte);
        }
    }
    if (length < sizeof g_escapedPath) {
        g_escapedPath[length] = '\0';
        printMessage(out, format, g_escapedPath, detail);
        return;
    }
    std::fwrite(format, 1, static_cast<std::size_t>(conversion - format), out);
    for (const char* at = path; *at != '\0'; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte < 0x20 || byte == 0x7F) {
            std::fprintf(out, message::kListNameEscape, static_cast<unsigned>(byte));
        } else {
            std::fputc(byte, out);
        }
    }
    std::fprintf(out, conversion + 2, detail);
}

// The open failure of an image file: the Japanese line as it always was, then the file and
// the system's reason (an errno value).
inline void printOpenFailure(const char* path, int error) {
    printText(stderr, message::kOpenFailure, platform::TextEncoding::Cp932);
    printPathLine(stderr, message::kCannotOpen, path, std::strerror(error));
}

// Answers -h/--help (usage line and help text) and --version on standard output when one of
// them is the only argument; true when it did, and the run ends with status 0.
inline bool answerInfoOption(int argc, char** argv, const char* tool, const char* usage,
                             const char* help) {
    if (argc != 2) {
        return false;
    }
    if (isOption(argv[1], "-h", "--help")) {
        std::printf(usage, programName(argc, argv, tool));
        std::fputs(help, stdout);
        return true;
    }
    if (isOption(argv[1], nullptr, "--version")) {
        std::printf(message::kVersion, tool, D88CUT_VERSION);
        return true;
    }
    return false;
}

// The errno of the first flush of standard output that failed; 0 while none has. A failed
// flush drops what it held, so a later flush may have nothing left to fail on and no reason.
inline int g_standardOutputError = 0;

// Flushes standard output (which keeps it in order with standard error), noting a failure.
inline void flushStandardOutput() {
    errno = 0;
    if (std::fflush(stdout) != 0 && g_standardOutputError == 0) {
        g_standardOutputError = errno;
    }
}

// Flushes and closes standard output; false, after saying so on standard error, when what was
// written to it did not all get there (a full disk, a closed descriptor).
inline bool finishStandardOutput() {
    flushStandardOutput();
    const bool failed = std::ferror(stdout) != 0;
    errno = 0;
    if (std::fclose(stdout) != 0 && g_standardOutputError == 0) {
        g_standardOutputError = errno;
    }
    if (failed || g_standardOutputError != 0) {
        printMessage(stderr, message::kCannotWriteStandardOutput,
                     std::strerror(g_standardOutputError));
        return false;
    }
    return true;
}
