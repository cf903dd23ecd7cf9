/*
 * Runs flthost.exe as a child process for a test and hands back its exit status and output. A
 * WorkFolder owns a directory tree under the system's temp folder from constructor to destructor.
 * Run sends the child's output to files in root_, beside the work folder and not in it, so
 * Contents does not list them. After the child ends, the files are read back into the FlthostRun.
 */
#include "flthost_process.h"

#include "harness.h"

#include "png_maker.h"

#include <algorithm>
#include <fstream>
#include <iterator>

// Counts newline characters, so a last line without one is not counted.
int FlthostRun::ErrLines() const { return static_cast<int>(std::count(err.begin(), err.end(), '\n')); }

namespace {

// Empties the folder depth first, since RemoveDirectoryA removes just empty directories. A folder
// that does not exist is no error: the search finds nothing and the removal has no effect.
void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            // These two entries must be skipped, or the recursion would climb into the parent
            // folder and delete there.
            if (name == "." || name == "..") continue;
            const std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(search, &found));
        // Closed before the folder is removed, because an open search keeps a handle on it.
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

// An empty argument becomes a pair of quotes, otherwise it would vanish from the command line. One
// with spaces or tabs is wrapped, and a quote inside it gets a backslash.
std::string Quote(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    for (char c : arg) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

WorkFolder::WorkFolder(const std::string& name) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // GetTempPathA returns a path that ends in a backslash, so none is added. The process id keeps
    // test programs that run at the same time apart.
    root_ = std::string(temp) + "flthost_" + name + "_" + std::to_string(GetCurrentProcessId());
    folder_ = root_ + "\\work";
    // Process ids are reused, so an earlier run may have left a folder of this name. The root is
    // then made before work, because CreateDirectoryA creates one level at a time.
    RemoveTree(root_);
    CreateDirectoryA(root_.c_str(), nullptr);
    CreateDirectoryA(folder_.c_str(), nullptr);
}

WorkFolder::~WorkFolder() { RemoveTree(root_); }

std::vector<std::string> WorkFolder::Contents() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder_ + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    // The search returns names in an order that depends on the file system; sorting lets tests
    // compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

FlthostRun WorkFolder::Run(const std::vector<std::string>& args, const std::string& stdoutPath) const {
    std::string line = Quote(BinaryDir() + "\\flthost.exe");
    for (const std::string& arg : args) line.append(" ").append(Quote(arg));
    // TRUE makes the two output handles inheritable, which a child needs to write to them.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const std::string outPath = stdoutPath.empty() ? root_ + "\\stdout.txt" : stdoutPath;
    const std::string errPath = root_ + "\\stderr.txt";
    // A path given by the caller must already exist, as OPEN_EXISTING creates nothing. In that
    // case result.out stays empty, since just the file made here is read back.
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             stdoutPath.empty() ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
    HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    FlthostRun result;
    std::vector<char> command(line.begin(), line.end());
    command.push_back('\0');
    if (!StartProcess(command.data(), startup, process)) {
        ADD_FAILURE() << "cannot start " << line << " (error " << GetLastError() << ")";
        result.status = 999;
    } else {
        // Waits at most 60 seconds, so a child that hangs fails the test instead of stalling the
        // whole run.
        if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "flthost did not finish: " << line;
            TerminateProcess(process.hProcess, 998);
        }
        GetExitCodeProcess(process.hProcess, &result.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    if (stdoutPath.empty()) {
        const std::vector<uint8_t> bytes = ReadFileBytes(outPath);
        result.out.assign(bytes.begin(), bytes.end());
    }
    const std::vector<uint8_t> bytes = ReadFileBytes(errPath);
    result.err.assign(bytes.begin(), bytes.end());
    return result;
}

// A file that cannot be opened gives an empty vector, the same as an empty file. Binary mode keeps
// line endings as they are.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the contents of an existing file.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> TestPng(uint32_t width, uint32_t height, uint32_t seed) {
    return png_maker::Encode(png_maker::RandomImage(width, height, png_maker::kRgba, 16, false, seed));
}
