// Files and folders for tests that run programs on files: whole files in and out, and folders
// listed (to see what a run left behind) and removed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

std::vector<uint8_t> ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);
// False when the file cannot be made or written whole.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// The names in a folder (not . and ..), sorted.
std::vector<std::string> FolderContents(const std::string& folder);
// Every file under a folder by relative name ("sub\\name"; a folder as "sub\\" with no bytes).
std::map<std::string, std::vector<uint8_t>> FolderTree(const std::string& folder);
// The folder and everything in it.
void RemoveFolder(const std::string& folder);

// A folder under %TEMP% for one test, made empty and removed with it.
class WorkFolder {
public:
    explicit WorkFolder(const std::string& name);
    ~WorkFolder() { RemoveFolder(folder_); }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    std::string Path(const std::string& name) const { return folder_ + "\\" + name; }
    std::vector<std::string> Contents() const { return FolderContents(folder_); }

private:
    std::string folder_;
};
