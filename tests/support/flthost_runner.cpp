/*
 * Runs a child program with its standard output and errors sent to temporary files, then hands
 * back their text with the exit status. RunFlthost builds one command line through QuoteArgument,
 * opens the handles the child inherits, starts it, waits, and only then reads and deletes the
 * files. CaptureFile leaves its path empty when it makes no file, and that empty path later tells
 * the reading loop to skip it.
 */
#include "flthost_runner.h"

#include "harness.h"
#include "test_files.h"
#include "system_names.h"

#include <algorithm>

namespace {

// A new empty file in the temporary folder, open for the child to write.
HANDLE CaptureFile(std::string& path) {
    char folder[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    // The zero makes Windows choose a unique name and create the file at once, so no other run can
    // take it.
    if (!GetTempFileNameA(folder, "flt", 0, name)) return INVALID_HANDLE_VALUE;
    path = name;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
}

}  // namespace

// Counts line breaks, so "a\nb" gives 1: a last line without a break is not counted.
int FlthostResult::ErrLines() const { return static_cast<int>(std::count(err.begin(), err.end(), '\n')); }

std::string QuoteArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    // Backslashes are literal except before a quote, the closing one included: double those.
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, two held backslashes become five: four stand for the two and the fifth
        // escapes the quote. Before other characters they go out unchanged.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    return quoted.append(2 * backslashes, '\\') + "\"";
}

FlthostResult RunFlthost(const std::vector<std::string>& args, const std::function<void(HANDLE)>& onStarted,
                         const std::string& stdoutPath) {
    std::string line = QuoteArgument(kit::ProgramFolder() + "\\flthost.exe");
    for (const std::string& arg : args) line.append(" ").append(QuoteArgument(arg));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    std::string outPath, errPath;
    HANDLE out = stdoutPath.empty() ? CaptureFile(outPath)
                                    : CreateFileA(stdoutPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE err = CaptureFile(errPath);
    HANDLE nul =
        CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    FlthostResult result;
    // The wide call: the arguments reach the program as they are, whatever their script.
    std::wstring command = Widen(line);
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        started =
            CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
        if (!started) Sleep(200);
    }
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE || !started) {
        ADD_FAILURE() << "cannot start " << line << " (error " << GetLastError() << ")";
        result.status = 999;
    } else {
        if (onStarted) onStarted(process.hProcess);
        if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "flthost did not finish: " << line;
            TerminateProcess(process.hProcess, 998);
            // Termination is asynchronous; without this wait the exit code could still read as
            // STILL_ACTIVE.
            WaitForSingleObject(process.hProcess, 10000);
        }
        GetExitCodeProcess(process.hProcess, &result.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // Closed before the files are read: they were opened without delete sharing, so DeleteFileA
    // would fail while these handles were open.
    for (HANDLE h : {out, err, nul})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    for (auto [path, text] : {std::pair{&outPath, &result.out}, std::pair{&errPath, &result.err}})
        if (!path->empty()) {
            *text = ReadText(*path);
            DeleteFileA(path->c_str());
        }
    return result;
}
