/*
 * Wraps the Win32 file calls for tests, with paths converted by SystemPath on their way in. Reads
 * and listings report failure as an empty result, while WriteBytes returns a bool. FolderTree
 * walks folders recursively through FolderContents, and RemoveFolder uses that listing backwards
 * to delete what it names. WorkFolder builds on RemoveFolder at both ends of its life.
 */
#include "test_files.h"

#include "system_names.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

// A file that cannot be opened and an empty one give the same empty result.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    // Sharing for write lets a file be read while another handle still has it open for writing.
    HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) got = 0;
        // Cut to the bytes that arrived, so a failed read leaves nothing rather than zeros.
        bytes.resize(got);
    }
    CloseHandle(file);
    return bytes;
}

std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD wrote = 0;
    const bool ok =
        bytes.empty() ||
        (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) && wrote == bytes.size());
    // CloseHandle stands first so that the handle is closed even when the write failed.
    return CloseHandle(file) && ok;
}

std::vector<std::string> FolderContents(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((SystemPath(folder) + L"\\*").c_str(), &found);
    // A missing folder looks the same as an empty one.
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = Narrow(found.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

void AddTree(const std::string& folder, const std::string& prefix, std::map<std::string, std::vector<uint8_t>>& files) {
    for (const std::string& name : FolderContents(folder)) {
        const std::string path = folder + "\\" + name;
        if (GetFileAttributesW(SystemPath(path).c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
            // The closing backslash marks a folder, which lets empty folders appear in the map.
            files[prefix + name + "\\"] = {};
            AddTree(path, prefix + name + "\\", files);
        } else {
            files[prefix + name] = ReadBytes(path);
        }
    }
}

}  // namespace

std::map<std::string, std::vector<uint8_t>> FolderTree(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> files;
    AddTree(folder, "", files);
    return files;
}

void RemoveFolder(const std::string& folder) {
    const auto files = FolderTree(folder);
    // Deepest first: a folder's contents sort after its own name.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        const std::string path = folder + "\\" + it->first;
        // The marker backslash is cut off again. RemoveDirectoryW takes only empty folders, hence
        // the reverse order.
        if (it->first.back() == '\\') RemoveDirectoryW(SystemPath(path.substr(0, path.size() - 1)).c_str());
        else DeleteFileW(SystemPath(path).c_str());
    }
    RemoveDirectoryW(SystemPath(folder).c_str());
}

WorkFolder::WorkFolder(const std::string& name) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string leaf = name;  // a parameterised test's name holds '/'
    for (char& c : leaf)
        if (c == '/' || c == '\\') c = '_';
    // GetTempPathA ends its path with a backslash. The process id keeps test programs running side
    // by side apart, but two objects of the same name in one process share a folder.
    folder_ = std::string(temp) + "korvo_" + leaf + "_" + std::to_string(GetCurrentProcessId());
    // Clears what an earlier process with the same id may have left.
    RemoveFolder(folder_);
    CreateDirectoryW(SystemPath(folder_).c_str(), nullptr);
}
