// The test helpers on Windows: a program runs through CreateProcessW, its standard streams
// redirected to files, and its exit code is the status.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "builders/test_files.h"

namespace testd88 {
namespace {

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
    const int units =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), units);
    return text;
}

// One argument as the C runtime's command-line parser reads it back.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t unit : arg) {
        if (unit == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        line.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += unit;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

HANDLE inheritable(const std::string& path, DWORD access, DWORD creation) {
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, TRUE};
    return CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                       creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string slurp(const std::string& path) {
    Bytes bytes;
    readFile(path, bytes);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TempDir::TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const std::filesystem::path candidate =
            base / ("d88test-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(GetTickCount()) + "-" + std::to_string(attempt));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate.u8string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

std::string pathThroughFileReason() {
    return "No such file or directory";
}

std::string findStrace(const std::string&, std::string& whyNot) {
    whyNot = "strace traces Linux programs only";
    return "";
}

void binaryStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

std::string folderInTheWayReason() {
    char text[512];
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
        nullptr, ERROR_ACCESS_DENIED, 0, text, sizeof text, nullptr);
    while (length > 0 && std::string(" \r\n.").find(text[length - 1]) != std::string::npos) {
        --length;
    }
    return std::string(text, length);
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const RunOptions& options) {
    RunResult result;
    // What only POSIX has (resource limits, code run in the child) cannot be asked for here;
    // the tests that need it skip on Windows.
    if (options.fileSizeLimit >= 0 || options.inChild) {
        result.err = "runProgram: not on Windows";
        return result;
    }
    TempDir capture;
    const std::string outPath =
        options.outputPath.empty() ? capture.file("out") : options.outputPath;
    const std::string errPath = capture.file("err");
    const std::string inPath = capture.file("in");
    if (options.input) {
        const HANDLE in = inheritable(inPath, GENERIC_WRITE, CREATE_ALWAYS);
        DWORD written = 0;
        WriteFile(in, options.input->data(), static_cast<DWORD>(options.input->size()), &written,
                  nullptr);
        CloseHandle(in);
    }
    const HANDLE in = options.closeStdin ? INVALID_HANDLE_VALUE
                      : options.input    ? inheritable(inPath, GENERIC_READ, OPEN_EXISTING)
                                         : inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE out = inheritable(outPath, GENERIC_WRITE,
                                   options.outputPath.empty() ? CREATE_ALWAYS : OPEN_EXISTING);
    // Merged streams share one file and its position, as 2>&1 shares one pipe.
    const HANDLE err =
        options.mergeStreams ? out : inheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);

    std::wstring line;
    for (const std::string& arg : args) {
        if (!line.empty()) {
            line += L' ';
        }
        appendQuoted(line, wide(arg));
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    const std::wstring programPath = wide(program);
    const std::wstring folder = wide(cwd);
    // Under Wine a start can fail now and then while many tests start programs at once.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        started = CreateProcessW(programPath.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                 nullptr, folder.c_str(), &startup, &process) != 0;
        if (!started) {
            Sleep(200);
        }
    }
    if (started) {
        result.pid = static_cast<int>(process.dwProcessId);
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code) != 0) {
            result.status = static_cast<int>(code);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    for (const HANDLE handle : {in, out, options.mergeStreams ? INVALID_HANDLE_VALUE : err}) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    if (options.outputPath.empty()) {
        result.out = slurp(outPath);
    }
    if (!options.mergeStreams) {
        result.err = slurp(errPath);
    }
    return result;
}

}  // namespace testd88
