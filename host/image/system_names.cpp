#include "system_names.h"

#include "texts.h"

#include <windows.h>

#include <vector>

// The first call measures, the second converts. With an explicit length no terminator is counted,
// and a length of 0 is an error to Windows, hence the early return.
std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const std::wstring& utf16) {
    if (utf16.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), narrow.data(), n, nullptr, nullptr);
    return narrow;
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool HasDrive(const std::string& p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// The root ("Z:", "\\server\share") and the parts after it, '.' and '..' resolved.
std::string Resolve(const std::string& root, const std::string& rest) {
    // With root "Z:", "\a\.\..\b" splits into "", "a", ".", ".." and "b", and comes out as "Z:\b".
    std::vector<std::string> parts;
    size_t at = 0;
    // at may equal the size, giving one last empty part, which is dropped; the next step goes past
    // the size and ends the loop.
    while (at <= rest.size()) {
        size_t end = at;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        const std::string part = rest.substr(at, end - at);
        if (part == "..") {
            // A ".." with nothing left to remove is ignored, so a name cannot climb above its
            // drive or share.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out = root;
    for (const std::string& part : parts) out += "\\" + part;
    // A bare root needs its backslash: "Z:" alone would mean the current folder of that drive.
    if (parts.empty()) out += "\\";
    return out;
}

// "\\server\share" of a UNC name, and where its rest starts.
size_t UncRootEnd(const std::string& p) {
    // For "\\server\share\x" the first part ends at 8, the second at 14, and 14 is returned: the
    // separator stays with the rest. A name without a share gives its whole length.
    size_t at = 2, parts = 0;
    while (at < p.size() && parts < 2) {
        while (at < p.size() && !IsSeparator(p[at])) ++at;
        if (++parts < 2 && at < p.size()) ++at;
    }
    return at;
}

}  // namespace

std::string WorkingFolder() {
    wchar_t buffer[2048];
    // Returns the length without the terminator when the value fits, the size needed with it when
    // it does not, and 0 when the variable is not set.
    DWORD n = GetEnvironmentVariableW(L"FLTHOST_WORKDIR", buffer, 2048);
    std::wstring folder;
    if (n > 0 && n < 2048) {
        folder.assign(buffer, n);
    } else if (n >= 2048) {
        folder.resize(n);
        // The second call returns the length alone, so this resize drops the terminator's place.
        folder.resize(GetEnvironmentVariableW(L"FLTHOST_WORKDIR", folder.data(), n));
    }
    // Only an absolute folder will do; anything else is not from bin/flthost.
    const bool absolute = folder.size() >= 3 && ((folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/')) ||
                                                 (folder[0] == L'\\' && folder[1] == L'\\'));
    // "Z:\work" passes; "Z:work" and "work" do not, as they would themselves depend on a current
    // folder.
    if (!absolute) {
        n = GetCurrentDirectoryW(0, nullptr);
        folder.resize(n);
        folder.resize(GetCurrentDirectoryW(n, folder.data()));
    }
    std::string utf8 = Narrow(folder);
    if (utf8.rfind("\\\\?\\", 0) == 0) utf8.erase(0, 4);
    return utf8;
}

// With working folder "Z:\work", "a/../b" gives "Z:\work\b", "\b" gives "Z:\b", and an empty path
// gives the folder itself.
std::string AbsolutePath(const std::string& path) {
    std::string p = path;
    // Tested before the shorter prefix: cutting only four characters would leave
    // "UNC\server\share", which reads as a relative name.
    if (p.rfind("\\\\?\\UNC\\", 0) == 0) p = "\\\\" + p.substr(8);
    else if (p.rfind("\\\\?\\", 0) == 0 || p.rfind("\\\\.\\", 0) == 0) p.erase(0, 4);
    if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) {
        const size_t end = UncRootEnd(p);
        std::string root = p.substr(0, end);
        for (char& c : root) c = IsSeparator(c) ? '\\' : c;
        return Resolve(root, p.substr(end));
    }
    // "Z:" alone is taken as the root of the drive here, before the drive-relative case below can
    // see it.
    if (HasDrive(p) && (p.size() == 2 || IsSeparator(p[2]))) return Resolve(p.substr(0, 2), p.substr(2));
    const std::string base = WorkingFolder();
    if (HasDrive(p)) {
        // Drive-relative ("D:name"): from that drive's current folder, or its root.
        if (HasDrive(base) && (base[0] | 0x20) == (p[0] | 0x20)) return AbsolutePath(base + "\\" + p.substr(2));
        // With the working folder on Z:, "D:a\b" becomes "D:\a\b".
        return Resolve(p.substr(0, 2), p.substr(2));
    }
    const std::string& absoluteBase = base;
    if (!p.empty() && IsSeparator(p[0])) {
        const std::string baseRoot = AbsolutePath(absoluteBase);
        // baseRoot is still the whole folder; only its drive or share is kept, so "\a" from
        // "\\server\share\x" gives "\\server\share\a".
        const size_t rootEnd = HasDrive(baseRoot) ? 2 : UncRootEnd(baseRoot);
        return Resolve(baseRoot.substr(0, rootEnd), p);
    }
    return AbsolutePath(absoluteBase + "\\" + p);
}

// The prefix lifts the usual MAX_PATH limit. "Z:\f" becomes "\\?\Z:\f", and "\\server\share\f"
// becomes "\\?\UNC\server\share\f", its two leading backslashes replaced.
std::wstring SystemPath(const std::string& path) {
    const std::string full = AbsolutePath(path);
    if (full.size() >= 2 && full[0] == '\\' && full[1] == '\\') return L"\\\\?\\UNC\\" + Widen(full.substr(2));
    return L"\\\\?\\" + Widen(full);
}

// The limit counts UTF-8 bytes under Wine and UTF-16 units on Windows: 200 letters of two bytes
// each are 400 bytes, too long for the first and well within the second.
bool LeafTooLong(const std::string& path) {
    static const bool underWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    const std::string leaf = LeafOf(AbsolutePath(path));
    return underWine ? leaf.size() > 255 : Widen(leaf).size() > 255;
}

// Expects the form AbsolutePath gives, since only backslashes are looked for. "Z:\a\b" gives
// "Z:\a", but "Z:\a" gives "Z:\" with its backslash kept.
std::string FolderOf(const std::string& absolute) {
    const size_t slash = absolute.find_last_of('\\');
    if (slash == std::string::npos) return absolute;
    if (slash == 2 && absolute[1] == ':') return absolute.substr(0, 3);
    return absolute.substr(0, slash);
}

// Empty for a root such as "Z:\".
std::string LeafOf(const std::string& absolute) {
    const size_t slash = absolute.find_last_of('\\');
    return slash == std::string::npos ? absolute : absolute.substr(slash + 1);
}

namespace {

// Null for a code without words here; SystemErrorText then asks Windows.
const char* ErrorWords(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND: return kNoSuchFileText;
        case ERROR_PATH_NOT_FOUND: return "the folder does not exist";
        // Windows gives this code also when a folder is opened as if it were a file.
        case ERROR_ACCESS_DENIED: return "permission denied (or a folder)";
        case ERROR_SHARING_VIOLATION: return "the file is in use by another program";
        case ERROR_LOCK_VIOLATION: return "the file is locked by another program";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return "the disk is full";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return "a file of that name is already there";
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME: return "the name is not valid (a character such as * ? < > | \" is not allowed)";
        case ERROR_FILENAME_EXCED_RANGE: return "the name is too long";
        case ERROR_DIRECTORY: return "a part of the name is not a folder";
        case ERROR_WRITE_PROTECT: return "the disk is write-protected";
        case ERROR_NOT_READY: return "the drive is not ready";
        case ERROR_INVALID_DRIVE: return "the drive does not exist";
        case ERROR_NOT_SAME_DEVICE: return "not on the same drive";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return "not enough memory";
        case ERROR_CRC:
        case ERROR_IO_DEVICE: return "the disk reported a read or write error";
        case ERROR_CANT_RESOLVE_FILENAME: return "too many levels of links";
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return "the network path cannot be found";
        case ERROR_DELETE_PENDING: return "the file is being deleted";
        default: return nullptr;
    }
}

}  // namespace

std::string WithErrorCode(const std::string& words, unsigned long code) {
    return words + " (Windows error " + std::to_string(code) + ")";
}

std::string SystemErrorText(unsigned long code) {
    if (const char* words = ErrorWords(code)) return WithErrorCode(words, code);
    wchar_t text[512] = L"";
    // No arguments are passed for the inserts, so they must be ignored; otherwise Windows would
    // try to read them.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, 512, nullptr);
    std::string message = Narrow(std::wstring(text, length < 512 ? length : 0));
    // Inserts are left unfilled: drop each %n with the blank before it; one line, no final stop.
    std::string clean;
    // "The file %1 is bad." followed by a line break ends as "the file is bad".
    for (size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '%' && i + 1 < message.size() && message[i + 1] >= '0' && message[i + 1] <= '9') {
            while (i + 1 < message.size() && message[i + 1] >= '0' && message[i + 1] <= '9') ++i;
            while (!clean.empty() && clean.back() == ' ') clean.pop_back();
            continue;
        }
        const char c = message[i];
        clean += c == '\r' || c == '\n' || c == '\t' ? ' ' : c;
    }
    while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) clean.pop_back();
    // A code Windows has no text for ends here. Otherwise a leading capital is lowered to match
    // ErrorWords, unless a second capital follows, as in "RPC".
    if (clean.empty()) clean = "Windows error";
    else if (clean[0] >= 'A' && clean[0] <= 'Z' && !(clean.size() > 1 && clean[1] >= 'A' && clean[1] <= 'Z'))
        clean[0] = static_cast<char>(clean[0] - 'A' + 'a');
    return WithErrorCode(clean, code);
}

// Hard links to one file give equal identities. On failure identity is left as it was, and the
// handle stays the caller's to close.
bool IdentityOfHandle(void* handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(static_cast<HANDLE>(handle), &info)) return false;
    identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

bool IdentityOf(const std::string& path, FileIdentity& identity) {
    // Access 0 asks for attributes only, so another program's exclusive open does not get in the
    // way. The backup flag is what lets a folder be opened, and links are followed to their
    // target.
    HANDLE file = CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = IdentityOfHandle(file, identity);
    CloseHandle(file);
    return ok;
}
