#include <fcntl.h>
#include <io.h>
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/platform.h"

namespace platform {
namespace {

// Room for the longest path Windows takes: 32,767 UTF-16 units and the terminating zero.
constexpr int kPathUnits = 32768;

// The command line as UTF-8: a UTF-16 unit takes at most 3 bytes, and each argument a zero.
constexpr int kMaxArguments = kPathUnits / 2;
constexpr int kArgumentBytes = 3 * kPathUnits + kMaxArguments;
char g_argumentText[kArgumentBytes];
char* g_arguments[kMaxArguments + 1];

char g_errorText[512];

// The output folder as a path prefix that ends in a separator; empty for the current
// directory. Windows has no calls relative to an open folder, so names are joined to it.
wchar_t g_folder[kPathUnits];
int g_folderUnits = 0;

// The temporary file being written, for the console handler: its name is made before the file
// is, so the handler only has to delete it.
constexpr std::size_t kTempNameSize = 256;
char g_tempName[kTempNameSize];
wchar_t g_tempPath[kPathUnits];
wchar_t g_targetPath[kPathUnits];
volatile LONG g_tempExists = 0;
// Of the name a temporary file is made for, at most this many bytes go into its own name, so
// that the temporary's name fits where the name does.
constexpr std::size_t kNameBytesKept = 200;

// The output file being written; g_outputTarget is where it is moved to.
HANDLE g_outputFile = INVALID_HANDLE_VALUE;
wchar_t g_outputTarget[kPathUnits];

// The folder part of a path given to openFolderOf.
char g_folderPath[kPathUnits * 3];

// The console handler runs on a thread of its own; returning FALSE lets the default handler
// end the process as it would have.
BOOL WINAPI removeTemporaryAndEnd(DWORD) {
    if (g_tempExists != 0) {
        DeleteFileW(g_tempPath);
    }
    return FALSE;
}

bool toWide(const char* utf8, wchar_t* wide) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, kPathUnits) != 0;
}

// The path of `name` in the output folder.
bool inFolder(const char* name, wchar_t* path) {
    for (int i = 0; i < g_folderUnits; ++i) {
        path[i] = g_folder[i];
    }
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, path + g_folderUnits,
                               kPathUnits - g_folderUnits) != 0;
}

// How much of `name` a temporary's name keeps: all of it, or kNameBytesKept bytes ending on a
// whole UTF-8 character.
int keptNameBytes(const char* name) {
    std::size_t length = std::strlen(name);
    if (length > kNameBytesKept) {
        length = kNameBytesKept;
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    return static_cast<int>(length);
}

// Creates a temporary file beside `name` that no other process can open while it is written.
HANDLE createTemporary(const char* name, DWORD& error) {
    static const unsigned long processId = GetCurrentProcessId();
    for (int attempt = 0; attempt < 100; ++attempt) {
        g_tempExists = 0;
        const int printed = std::snprintf(g_tempName, kTempNameSize, ".%.*s.%lu-%d.tmp",
                                          keptNameBytes(name), name, processId, attempt);
        if (printed < 0 || static_cast<std::size_t>(printed) >= kTempNameSize) {
            error = ERROR_FILENAME_EXCED_RANGE;
            return INVALID_HANDLE_VALUE;
        }
        if (!inFolder(g_tempName, g_tempPath)) {
            error = ERROR_INVALID_NAME;
            return INVALID_HANDLE_VALUE;
        }
        g_tempExists = 1;
        const HANDLE file = CreateFileW(g_tempPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            return file;
        }
        g_tempExists = 0;
        error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            return INVALID_HANDLE_VALUE;
        }
    }
    return INVALID_HANDLE_VALUE;
}

bool writeAll(HANDLE file, const std::uint8_t* data, std::int32_t length) {
    while (length > 0) {
        DWORD written = 0;
        if (WriteFile(file, data, static_cast<DWORD>(length), &written, nullptr) == 0) {
            return false;
        }
        data += written;
        length -= static_cast<std::int32_t>(written);
    }
    return true;
}

// Moves the temporary file over `target`. A read-only file is replaced too, as on POSIX, where
// the folder's permission decides; a file another program holds open is not.
bool moveOver(const wchar_t* target, DWORD& error) {
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExW(g_tempPath, target, flags) != 0) {
        return true;
    }
    error = GetLastError();
    const DWORD attributes = GetFileAttributesW(target);
    if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        SetFileAttributesW(target, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) ==
            0) {
        return false;
    }
    if (MoveFileExW(g_tempPath, target, flags) != 0) {
        return true;
    }
    error = GetLastError();
    SetFileAttributesW(target, attributes);  // the earlier file stays as it was
    return false;
}

}  // namespace

int runTool(int argc, char** argv, int (*run)(int argc, char** argv)) {
    // The messages are bytes, the same as on POSIX: no \r before a \n.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return run(argc, argv);
    }
    int used = 0;
    int taken = 0;
    for (; taken < count && taken < kMaxArguments; ++taken) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[taken], -1, g_argumentText + used,
                                              kArgumentBytes - used, nullptr, nullptr);
        if (bytes == 0) {
            break;
        }
        g_arguments[taken] = g_argumentText + used;
        used += bytes;
    }
    LocalFree(wide);
    g_arguments[taken] = nullptr;
    return run(taken, g_arguments);
}

const char* errorText(int error) {
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
        nullptr, static_cast<DWORD>(error), 0, g_errorText, sizeof g_errorText, nullptr);
    if (length == 0) {
        std::snprintf(g_errorText, sizeof g_errorText, "system error %d", error);
        return g_errorText;
    }
    // The line ends as a strerror text does: no full stop, no blank or line break.
    DWORD end = length;
    while (end > 0 && (g_errorText[end - 1] == ' ' || g_errorText[end - 1] == '\r' ||
                       g_errorText[end - 1] == '\n' || g_errorText[end - 1] == '.')) {
        --end;
    }
    g_errorText[end] = '\0';
    return g_errorText;
}

bool namesFile(const char* path) {
    if (!toWide(path, g_targetPath)) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(g_targetPath);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool openOutputFolder(const char* path, int& error) {
    closeOutputFolder();
    if (path == nullptr) {
        return true;
    }
    if (!toWide(path, g_folder)) {
        error = ENAMETOOLONG;
        return false;
    }
    const DWORD attributes = GetFileAttributesW(g_folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = attributes == INVALID_FILE_ATTRIBUTES ? ENOENT : ENOTDIR;
        g_folder[0] = L'\0';
        return false;
    }
    int units = static_cast<int>(std::wcslen(g_folder));
    if (units > 0 && g_folder[units - 1] != L'\\' && g_folder[units - 1] != L'/' &&
        g_folder[units - 1] != L':') {
        if (units + 1 >= kPathUnits) {
            error = ENAMETOOLONG;
            return false;
        }
        g_folder[units++] = L'\\';
    }
    g_folderUnits = units;
    return true;
}

void closeOutputFolder() {
    g_folderUnits = 0;
    g_folder[0] = L'\0';
}

bool existsInOutputFolder(const char* name) {
    return inFolder(name, g_targetPath) &&
           GetFileAttributesW(g_targetPath) != INVALID_FILE_ATTRIBUTES;
}

bool writeFileReplacing(const char* name, const std::uint8_t* data, std::int32_t length,
                        int& error) {
    return createOutput(name, error) && appendOutput(data, length, error) && finishOutput(error);
}

bool createOutput(const char* name, int& error) {
    dropOutput();
    if (!inFolder(name, g_outputTarget)) {
        error = ERROR_INVALID_NAME;
        return false;
    }
    DWORD failure = 0;
    g_outputFile = createTemporary(name, failure);
    error = static_cast<int>(failure);
    return g_outputFile != INVALID_HANDLE_VALUE;
}

bool appendOutput(const std::uint8_t* data, std::int32_t length, int& error) {
    if (!writeAll(g_outputFile, data, length)) {
        error = static_cast<int>(GetLastError());
        dropOutput();
        return false;
    }
    return true;
}

bool patchOutput(std::int64_t offset, const std::uint8_t* data, std::int32_t length, int& error) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    const LARGE_INTEGER none = {};
    if (SetFilePointerEx(g_outputFile, at, nullptr, FILE_BEGIN) == 0 ||
        !writeAll(g_outputFile, data, length) ||
        SetFilePointerEx(g_outputFile, none, nullptr, FILE_END) == 0) {
        error = static_cast<int>(GetLastError());
        dropOutput();
        return false;
    }
    return true;
}

bool finishOutput(int& error) {
    DWORD failure = 0;
    if (CloseHandle(g_outputFile) == 0) {
        failure = GetLastError();
    }
    g_outputFile = INVALID_HANDLE_VALUE;
    if (failure == 0) {
        moveOver(g_outputTarget, failure);
    }
    if (failure != 0) {
        DeleteFileW(g_tempPath);
    }
    g_tempExists = 0;
    error = static_cast<int>(failure);
    return failure == 0;
}

void dropOutput() {
    if (g_outputFile != INVALID_HANDLE_VALUE) {
        CloseHandle(g_outputFile);
        g_outputFile = INVALID_HANDLE_VALUE;
        DeleteFileW(g_tempPath);
        g_tempExists = 0;
    }
}

const char* openFolderOf(const char* path, int& error) {
    // The name starts after the last separator, or after a drive's colon ("C:out.d88").
    const char* name = path;
    for (const char* at = path; *at != '\0'; ++at) {
        if (*at == '/' || *at == '\\' || (*at == ':' && at == path + 1)) {
            name = at + 1;
        }
    }
    if (*name == '\0') {
        error = EISDIR;
        return nullptr;
    }
    if (name == path) {
        return openOutputFolder(nullptr, error) ? name : nullptr;
    }
    // "\\name" lies in the root folder, "C:\\name" in the drive's; "C:name" in the drive's
    // current folder, which the prefix "C:" names as it is.
    std::size_t length = static_cast<std::size_t>(name - path);
    if (length > 1 && name[-1] != ':' && !(length == 3 && path[1] == ':')) {
        --length;
    }
    if (length >= sizeof g_folderPath) {
        error = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(g_folderPath, path, length);
    g_folderPath[length] = '\0';
    return openOutputFolder(g_folderPath, error) ? name : nullptr;
}

bool standardOutputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool terminalTakesUtf8() {
    return GetConsoleOutputCP() == CP_UTF8;
}

std::int32_t cp932ToUtf8(const std::uint8_t* text, std::int32_t length, char* utf8) {
    wchar_t wide[2];
    const int units = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS,
                                          reinterpret_cast<const char*>(text), length, wide, 2);
    if (units == 0) {
        return 0;
    }
    return WideCharToMultiByte(CP_UTF8, 0, wide, units, utf8, 4, nullptr, nullptr);
}

namespace {

HANDLE handleOf(const std::FILE* stream) {
    return GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool isConsoleStream(std::FILE* stream) {
    DWORD mode = 0;
    return (stream == stdout || stream == stderr) && GetConsoleMode(handleOf(stream), &mode) != 0;
}

bool writeConsole(std::FILE* stream, const wchar_t* text, int units) {
    DWORD written = 0;
    return WriteConsoleW(handleOf(stream), text, static_cast<DWORD>(units), &written, nullptr) != 0;
}

unsigned long consoleProcessCount() {
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2);
}

// A key pressed (not released, not a mouse move) on the console's input.
void waitForConsoleKey() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    FlushConsoleInputBuffer(input);
    INPUT_RECORD record;
    DWORD read = 0;
    while (ReadConsoleInputW(input, &record, 1, &read) != 0 && read == 1) {
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
            return;
        }
    }
}

ConsoleCalls g_console = {isConsoleStream, writeConsole, consoleProcessCount, waitForConsoleKey};

// A message as UTF-16 for the console: room for the longest path and its line.
constexpr int kConsoleUnits = kPathUnits + 1024;
wchar_t g_consoleText[kConsoleUnits];

}  // namespace

ConsoleCalls& consoleCalls() {
    return g_console;
}

void writeText(std::FILE* stream, const char* text, std::size_t length, TextEncoding encoding) {
    if (length > 0 && length < static_cast<std::size_t>(kConsoleUnits) &&
        g_console.isConsole(stream)) {
        const UINT codePage = encoding == TextEncoding::Cp932 ? 932 : CP_UTF8;
        const int units = MultiByteToWideChar(codePage, 0, text, static_cast<int>(length),
                                              g_consoleText, kConsoleUnits);
        // What went to the stream before goes to the console first.
        std::fflush(stream);
        if (units > 0 && g_console.write(stream, g_consoleText, units)) {
            return;
        }
    }
    std::fwrite(text, 1, length, stream);
    // The C library's fwrite may hold standard error back; it must stay in order with
    // standard output, which the tools flush before each message.
    if (stream == stderr) {
        std::fflush(stream);
    }
}

bool hasOwnConsoleWindow() {
    return g_console.isConsole(stdout) && g_console.processCount() == 1;
}

void waitForKeyBeforeClosing(const char* prompt) {
    writeText(stderr, prompt, std::strlen(prompt), TextEncoding::Utf8);
    g_console.waitForKey();
}

bool makeFolder(const char* path, int& error) {
    if (!toWide(path, g_targetPath)) {
        error = ENAMETOOLONG;
        return false;
    }
    if (CreateDirectoryW(g_targetPath, nullptr) != 0) {
        return true;
    }
    const DWORD attributes = GetFileAttributesW(g_targetPath);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return true;
    }
    error = attributes == INVALID_FILE_ATTRIBUTES ? ENOENT : EEXIST;
    return false;
}

void removeTemporaryOnSignal() {
    SetConsoleCtrlHandler(removeTemporaryAndEnd, TRUE);
}

}  // namespace platform
