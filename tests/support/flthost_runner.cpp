#include "flthost_runner.h"

#include "harness.h"
#include "test_files.h"

namespace {

// A new empty file in the temporary folder, open for the child to write.
HANDLE CaptureFile(std::string& path) {
    char folder[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    if (!GetTempFileNameA(folder, "flt", 0, name)) return INVALID_HANDLE_VALUE;
    path = name;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
}

}  // namespace

std::string QuoteArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t") == std::string::npos) return argument;
    return "\"" + argument + "\"";
}

FlthostResult RunFlthost(const std::vector<std::string>& args, const std::function<void(HANDLE)>& onStarted) {
    std::string line = QuoteArgument(BinaryDir() + "\\flthost.exe");
    for (const std::string& arg : args) line.append(" ").append(QuoteArgument(arg));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    std::string outPath, errPath;
    HANDLE out = CaptureFile(outPath), err = CaptureFile(errPath);
    HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    FlthostResult result;
    std::vector<char> command(line.begin(), line.end());
    command.push_back('\0');
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE || !StartProcess(command.data(), startup, process)) {
        ADD_FAILURE() << "cannot start " << line << " (error " << GetLastError() << ")";
        result.status = 999;
    } else {
        if (onStarted) onStarted(process.hProcess);
        if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "flthost did not finish: " << line;
            TerminateProcess(process.hProcess, 998);
            WaitForSingleObject(process.hProcess, 10000);
        }
        GetExitCodeProcess(process.hProcess, &result.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    for (HANDLE h : {out, err, nul})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    DeleteFileA(outPath.c_str());
    DeleteFileA(errPath.c_str());
    return result;
}
