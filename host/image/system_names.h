// Names of files as Windows takes them: UTF-8 inside the program, UTF-16 at every system call, in
// the \\?\ form that reaches any name (a device's, such as con.png, or one over 260 characters) as
// an ordinary file. Relative names start from the working folder bin/flthost names, not Wine's.
#pragma once

#include <cstdint>
#include <string>

// UTF-8 to UTF-16 and back, exactly: never a best-fit character in place of another.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

// The folder relative names start from: FLTHOST_WORKDIR when set (bin/flthost sets it, as Wine's own
// current folder fails beyond 260 characters), else the process's current folder.
std::string WorkingFolder();

// The absolute name, '.' and '..' resolved and separators made '\', the case kept; worked out from
// the text alone (links are not followed, and con.png stays a file name, not the console).
std::string AbsolutePath(const std::string& path);
// The name for a system call: AbsolutePath in the \\?\ (or \\?\UNC\) form.
std::wstring SystemPath(const std::string& path);

// True when the last part of the name is longer than the file system takes: 255 UTF-16 units on
// Windows, 255 bytes of UTF-8 on Linux under Wine.
bool LeafTooLong(const std::string& path);

// The folder part of an absolute name (without a trailing '\'), and the last part.
std::string FolderOf(const std::string& absolute);
std::string LeafOf(const std::string& absolute);

// A Windows error code in words a user understands, the code after it as a detail:
// "the folder does not exist (Windows error 3)".
std::string SystemErrorText(unsigned long code);
// The words given, with the code after them as SystemErrorText puts it.
std::string WithErrorCode(const std::string& words, unsigned long code);

// Which file a name or handle reaches (volume and file number): the same for every name of a file.
struct FileIdentity {
    unsigned long volume = 0, high = 0, low = 0;
    bool operator==(const FileIdentity&) const = default;
    bool operator<(const FileIdentity& o) const {
        return volume != o.volume ? volume < o.volume : high != o.high ? high < o.high : low < o.low;
    }
};
// False when the name reaches nothing (or a file that cannot be opened at all).
bool IdentityOf(const std::string& path, FileIdentity& identity);
bool IdentityOfHandle(void* handle, FileIdentity& identity);
