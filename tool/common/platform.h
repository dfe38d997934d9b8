// What the tools need of the system beyond standard C++, in one place: platform_posix.cpp on
// Linux and the other POSIX systems, platform_windows.cpp on Windows (CMake builds the one that
// fits the target). Text crosses this interface as UTF-8 bytes, whatever the system uses.
#pragma once

#include <cstdint>
#include <cstdio>

namespace platform {

// Runs `run` over the command line, with standard output and standard error left as bytes
// (Windows adds no \r to a line). On Windows the command line is taken as UTF-16 and handed on
// as UTF-8, so a name outside the console's code page reaches the tool as typed.
int runTool(int argc, char** argv, int (*run)(int argc, char** argv));

// The system's reason for a failure of writeFileReplacing, as text: strerror on POSIX,
// FormatMessage on Windows.
const char* errorText(int error);

// True when `path` names an existing file that is not a folder (relative to the current
// directory, as every input path is).
bool namesFile(const char* path);

// Makes `path` the folder the output files are written into, for the run that follows; false,
// with the reason in `error` as an errno value, when it cannot be used as a folder. A null
// path: the current directory.
bool openOutputFolder(const char* path, int& error);
// Goes back to the current directory, closing the folder opened before.
void closeOutputFolder();

// True when `name` exists in the output folder, whatever it is (a link is not followed).
bool existsInOutputFolder(const char* name);

// Writes `length` bytes as the file `name` of the output folder: in full under a temporary
// name in that folder first, then moved over any file of that name in one step, so a failed write
// never leaves a truncated file nor destroys an earlier one. False, with the system's code for the
// reason in `error` (errno on POSIX, GetLastError() on Windows), when it could not.
bool writeFileReplacing(const char* name, const std::uint8_t* data, std::int32_t length,
                        int& error);

// An output file written in parts (d88conv's image, written as it is read): created under a
// temporary name in the output folder, appended to and patched, then moved over `name` in one
// step by finishOutput or removed by dropOutput, so nothing partial ever stands at `name`. One
// at a time; an interrupt removes it as it does writeFileReplacing's. Each call gives false,
// with the system's code for the reason in `error`, when it fails; the file is then dropped.
bool createOutput(const char* name, int& error);
bool appendOutput(const std::uint8_t* data, std::int32_t length, int& error);
// Writes over bytes already appended, from `offset` on (a header whose fields are known last).
bool patchOutput(std::int64_t offset, const std::uint8_t* data, std::int32_t length, int& error);
bool finishOutput(int& error);
void dropOutput();

// Splits `path` into its folder, made the output folder as openOutputFolder does, and its name
// there, which is returned (a pointer into `path`). Null, with the reason in `error` as an errno
// value, when the folder cannot be used or `path` names no file in it (it ends in a separator).
const char* openFolderOf(const char* path, int& error);

// True when standard output is a terminal (a console on Windows).
bool standardOutputIsTerminal();

// True when the user's terminal takes UTF-8: on POSIX the locale's character set (LC_CTYPE, as
// the environment sets it); on Windows a console output code page of 65001. On code page 932
// names are shown as their Shift_JIS bytes.
bool terminalTakesUtf8();

// Converts one character of code page 932 (`length` 1 or 2 bytes) into UTF-8 at `utf8` (room
// for 4 bytes); returns the UTF-8 bytes, 0 when it does not convert. iconv on POSIX,
// MultiByteToWideChar and WideCharToMultiByte on Windows.
std::int32_t cp932ToUtf8(const std::uint8_t* text, std::int32_t length, char* utf8);

// What a message's bytes are: the Japanese messages' Shift_JIS (code page 932), or UTF-8
// (plain ASCII, and paths and arguments, which cross this interface as UTF-8).
enum class TextEncoding { Cp932, Utf8 };

// Writes `length` bytes of `text` to `stream` (standard output or standard error) so that a
// person reads them right. Into a pipe or a file they go as they are. On POSIX, a CP932 text
// for a terminal whose locale takes UTF-8 is written as UTF-8 (iconv, once per text). On
// Windows, text for a console goes through WriteConsoleW, converted from its encoding, so it
// reads right whatever the console's code page.
void writeText(std::FILE* stream, const char* text, std::size_t length, TextEncoding encoding);

// True when the process was started with a console of its own that no other process shares:
// on Windows, double-clicked in Explorer (or a file dropped onto it) rather than run from a
// console window, which closes as the process ends. Always false on POSIX.
bool hasOwnConsoleWindow();
// Says so on the console and waits for a key, so the window stays until it is read.
void waitForKeyBeforeClosing(const char* prompt);
// Creates the folder `path` unless a folder of that name exists; false, with the reason in
// `error` as an errno value, when it could not.
bool makeFolder(const char* path, int& error);

#ifdef _WIN32
// The console calls of the Windows layer, in one place so that a test can stand in for them
// (a console cannot be driven from a test under Wine).
struct ConsoleCalls {
    bool (*isConsole)(std::FILE* stream);
    bool (*write)(std::FILE* stream, const wchar_t* text, int units);
    unsigned long (*processCount)();  // the processes attached to the console
    void (*waitForKey)();
};
ConsoleCalls& consoleCalls();
#endif

// Makes an interrupt or a termination (SIGINT, SIGTERM and SIGHUP; on Windows Ctrl+C,
// Ctrl+Break and closing the console) remove the temporary file being written before the
// process ends as it would have.
void removeTemporaryOnSignal();

}  // namespace platform
