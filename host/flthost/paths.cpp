#include "paths.h"

#include <windows.h>

#include <cctype>

std::string Pattern::At(uint64_t frame) const {
    if (!digits) return head;
    std::string number = std::to_string(frame);
    if (number.size() < digits) number.insert(0, digits - number.size(), '0');
    return head + number + tail;
}

std::string MakePattern(const std::string& name, bool sequence, Pattern& pattern) {
    pattern.head = name;
    if (!sequence) return "";
    const size_t first = name.find('#');
    if (first == std::string::npos) return "";
    const size_t end = name.find_first_not_of('#', first);
    const size_t last = end == std::string::npos ? name.size() : end;
    if (name.find('#', last) != std::string::npos) return name + ": more than one run of # in the name";
    pattern.head = name.substr(0, first);
    pattern.tail = name.substr(last);
    pattern.digits = last - first;
    return "";
}

bool SameFile(const std::string& a, const std::string& b) {
    char fullA[MAX_PATH * 4], fullB[MAX_PATH * 4];
    if (GetFullPathNameA(a.c_str(), sizeof fullA, fullA, nullptr) && GetFullPathNameA(b.c_str(), sizeof fullB, fullB, nullptr) &&
        lstrcmpiA(fullA, fullB) == 0)
        return true;
    auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
        HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        const bool ok = GetFileInformationByHandle(file, &info) != 0;
        CloseHandle(file);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION infoA, infoB;
    return identity(a, infoA) && identity(b, infoB) && infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
           infoA.nFileIndexHigh == infoB.nFileIndexHigh && infoA.nFileIndexLow == infoB.nFileIndexLow;
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

namespace {
std::string FullPath(const std::string& path) {
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    std::string text = length && length < sizeof full ? std::string(full, length) : path;
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
}  // namespace

bool PatternCovers(const Pattern& pattern, const std::string& name, uint64_t first, uint64_t last) {
    if (!pattern.digits) return SameFile(pattern.head, name);
    const std::string head = FullPath(pattern.head + "0" + pattern.tail);
    const std::string full = FullPath(name);
    // The full path of the pattern with a one-digit number, split back around that digit.
    const size_t at = head.size() - pattern.tail.size() - 1;
    const std::string before = head.substr(0, at), after = head.substr(at + 1);
    if (full.size() <= before.size() + after.size() || full.compare(0, before.size(), before) != 0 ||
        full.compare(full.size() - after.size(), after.size(), after) != 0)
        return false;
    const std::string number = full.substr(before.size(), full.size() - before.size() - after.size());
    uint64_t n = 0;
    for (char c : number) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || n > UINT64_MAX / 10) return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    Pattern digitsOnly = pattern;
    digitsOnly.head = digitsOnly.tail = "";
    return n >= first && n <= last && digitsOnly.At(n) == number;
}

std::string Overlap(const std::string& target, const std::vector<std::string>& inputs, const std::string& log) {
    for (const std::string& input : inputs) {
        if (SameFile(target, input)) return "the output " + target + " would overwrite the input " + input;
        if (!log.empty() && SameFile(log, input)) return "the message log " + log + " would overwrite the input " + input;
    }
    if (!log.empty() && SameFile(log, target)) return "the message log and the output are one file: " + target;
    return "";
}
