// Running the built flthost.exe as a user does, in a folder of its own, for the tests of the
// program's own rules (paths, messages, sequences).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct FlthostRun {
    DWORD status = 0;
    std::string out, err;
    int ErrLines() const;
};

// A folder under %TEMP% for one test, emptied and removed with it.
class WorkFolder {
public:
    explicit WorkFolder(const std::string& name);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    std::string Path(const std::string& name) const { return folder_ + "\\" + name; }
    // The names in the folder, sorted.
    std::vector<std::string> Contents() const;
    // flthost.exe with these arguments; stdout goes to stdoutPath when given (a device, say).
    FlthostRun Run(const std::vector<std::string>& args, const std::string& stdoutPath = "") const;

private:
    std::string root_, folder_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// A small 16-bit RGBA PNG whose pixels follow seed.
std::vector<uint8_t> TestPng(uint32_t width, uint32_t height, uint32_t seed = 1);
