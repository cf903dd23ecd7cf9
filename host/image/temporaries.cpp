// rand_s: the system's random numbers without bcrypt, whose start loads a TLS library into every run.
#define _CRT_RAND_S
#include <stdlib.h>

#include "temporaries.h"

#include "file_io.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace {

std::mutex Lock;
std::set<std::wstring> Open;
std::map<std::string, FileIdentity> Folders;
std::map<std::string, std::vector<std::string>> Stale;

uint64_t RandomWord() {
    unsigned int high = 0, low = 0;
    uint64_t word = 0;
    if (rand_s(&high) == 0 && rand_s(&low) == 0) {
        word = uint64_t{high} << 32 | low;
    } else {
        // Not secret then, but still unlike any other run's: the exclusive create is what keeps it safe.
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        word = static_cast<uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15ull ^ GetCurrentProcessId();
    }
    return word;
}

// "HOST-PID-": the machine and the process, kept to letters, digits and '-'.
const std::string& ProcessTag() {
    static const std::string tag = [] {
        wchar_t name[256];
        DWORD size = 256;
        std::string host;
        if (GetComputerNameExW(ComputerNameDnsHostname, name, &size))
            for (DWORD i = 0; i < size && host.size() < 24; ++i)
                if ((name[i] >= L'a' && name[i] <= L'z') || (name[i] >= L'A' && name[i] <= L'Z') ||
                    (name[i] >= L'0' && name[i] <= L'9') || name[i] == L'-')
                    host += static_cast<char>(name[i]);
        if (host.empty()) host = "host";
        return host + "-" + std::to_string(GetCurrentProcessId()) + "-";
    }();
    return tag;
}

std::string Hex(uint64_t word) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(word));
    return text;
}

FILETIME ProcessStart() {
    FILETIME created{}, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return created;
}

}  // namespace

std::string TemporaryPrefix(const std::string& leaf) {
    // A name part holds at most 255 bytes: the output's name is shortened (at a character's start)
    // so that the tag and its random part still fit.
    const std::string tail = ".korvo-tmp-";
    const size_t room = 255 - 1 - tail.size() - 64;
    std::string kept = leaf.substr(0, std::min(leaf.size(), room));
    while (kept.size() < leaf.size() && !kept.empty() && (static_cast<unsigned char>(leaf[kept.size()]) & 0xC0) == 0x80)
        kept.pop_back();
    return "." + kept + tail;
}

std::string TemporaryName(const std::string& absoluteTarget, bool fresh) {
    static const std::string runPart = Hex(RandomWord());
    const std::string random = fresh ? Hex(RandomWord()) : runPart;
    return FolderOf(absoluteTarget) + "\\" + TemporaryPrefix(LeafOf(absoluteTarget)) + ProcessTag() + random;
}

bool LockAsWriter(void* handle) {
    OVERLAPPED at{};
    at.OffsetHigh = 0x40000000;
    return LockFileEx(static_cast<HANDLE>(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) !=
           0;
}

namespace {

// The temporaries in a folder older than this process, listed once per folder and run: one made
// later is a live run's (or this one's), so a later look would find nothing more to remove.
std::vector<std::string> TakeStale(const std::string& folder, const std::string& prefix) {
    std::lock_guard<std::mutex> lock(Lock);
    auto listed = Stale.find(folder);
    if (listed == Stale.end()) {
        listed = Stale.emplace(folder, std::vector<std::string>{}).first;
        static const FILETIME start = ProcessStart();
        WIN32_FIND_DATAW found;
        const std::wstring pattern = SystemPath(folder) + L"\\.*.korvo-tmp-*";
        HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    CompareFileTime(&found.ftLastWriteTime, &start) < 0)
                    listed->second.push_back(Narrow(found.cFileName));
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
    }
    std::vector<std::string> taken;
    auto& names = listed->second;
    for (auto at = names.begin(); at != names.end();)
        if (at->rfind(prefix, 0) == 0) {
            taken.push_back(*at);
            at = names.erase(at);
        } else {
            ++at;
        }
    return taken;
}

// One name, no link: the handle reaches a file with a single link, by the path it was opened with.
bool IsThisPlainFile(HANDLE file, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info) || info.nNumberOfLinks != 1 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
        return false;
    std::wstring final(32768, L'\0');
    const DWORD n =
        GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    if (n == 0 || n >= final.size()) return false;
    final.resize(n);
    return CompareStringOrdinal(final.c_str(), -1, path.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

void RemoveStaleTemporaries(const std::string& absoluteTarget) {
    const std::string folder = FolderOf(absoluteTarget);
    for (const std::string& name : TakeStale(folder, TemporaryPrefix(LeafOf(absoluteTarget)))) {
        // Opened by its writer (this Wine server), or locked by it (any other): it is still being written.
        const std::wstring path = SystemPath(folder + "\\" + name);
        HANDLE file =
            CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        // Only a plain file that is this very name: a link planted at a temporary's name would
        // otherwise have the file it leads to removed.
        if (IsThisPlainFile(file, path) && LockAsWriter(file)) {
            FILE_DISPOSITION_INFO remove{TRUE};
            SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
        }
        CloseHandle(file);
    }
}

void ListTemporary(const std::wstring& name) {
    wchar_t prefix[32768];
    const DWORD n = GetEnvironmentVariableW(L"FLTHOST_SIGNALS", prefix, 32768);
    if (n == 0 || n >= 32768) return;
    const std::wstring list = std::wstring(prefix, n) + L".temporaries";
    std::lock_guard<std::mutex> lock(Lock);
    HANDLE file = CreateFileW(list.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string line = Narrow(name) + "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

void RegisterTemporary(const std::wstring& name) {
    std::lock_guard<std::mutex> lock(Lock);
    Open.insert(name);
}

void UnregisterTemporary(const std::wstring& name) {
    std::lock_guard<std::mutex> lock(Lock);
    Open.erase(name);
}

void RemoveOpenTemporaries() {
    // This runs as the process ends: a worker holds the lock only for a moment, so waiting is short;
    // a temporary still marked for deletion goes with its handle in any case.
    std::unique_lock<std::mutex> lock(Lock, std::defer_lock);
    for (int tries = 0; tries < 100 && !lock.try_lock(); ++tries) Sleep(1);
    if (!lock.owns_lock()) return;
    for (const std::wstring& name : Open) DeleteFileW(name.c_str());
}

void PinOutputFolder(const std::string& target) {
    const std::string folder = FolderOf(AbsolutePath(target));
    FileIdentity identity;
    std::lock_guard<std::mutex> lock(Lock);
    if (Folders.count(folder) == 0 && IdentityOf(folder, identity)) Folders.emplace(folder, identity);
}

std::string CheckOutputFolder(const std::string& absoluteFolder) {
    FileIdentity now;
    const bool reached = IdentityOf(absoluteFolder, now);
    std::lock_guard<std::mutex> lock(Lock);
    const auto pinned = Folders.find(absoluteFolder);
    if (pinned == Folders.end()) {
        if (reached) Folders.emplace(absoluteFolder, now);
        return "";
    }
    if (!reached) return "its folder " + absoluteFolder + " is gone";
    if (!(now == pinned->second)) return "its folder " + absoluteFolder + " was replaced during the run (by a link?)";
    return "";
}
