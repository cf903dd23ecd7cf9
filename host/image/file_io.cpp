// Win32 file access for the image code.
#include "file_io.h"

#include "system_names.h"
#include "task_pool.h"
#include "temporaries.h"
#include "texts.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {

// The most one ReadFile or WriteFile call is asked for (its count is a DWORD).
DWORD CallBytes(size_t n) { return static_cast<DWORD>(std::min<size_t>(n, size_t{1} << 30)); }

// An explicit offset for one call: no shared file position, so threads may read at once and a
// rewrite leaves the position at the end for the writes that follow.
OVERLAPPED At(uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

// Wine checks a read's buffer by reading and writing back one byte of each page. On a page not yet
// touched, that maps the shared zero page and then copies it, and each copy flushes the TLB of every
// core that runs one of the process's threads: with the other workers busy, a 27 MB read into new
// memory took 440 ms instead of 20. A write first gives each page its own memory at once.
constexpr size_t kPage = 4096;

void OwnPages(uint8_t* at, size_t n) {
    if (n == 0) return;
    for (size_t i = 0; i < n; i += kPage) at[i] = 0;
    at[n - 1] = 0;
}

// Reads of this many bytes and more go in kReadPieces pieces on the shared pool, each thread making
// its own pages: a 27 MB file into new memory took 23 ms on one thread and 11 ms on four.
constexpr size_t kReadInPiecesFrom = size_t{4} << 20;
constexpr size_t kReadPieces = 4;

class FileSource final : public ByteSource {
public:
    FileSource(HANDLE file, uint64_t size) : file_(file), size_(size) {}
    ~FileSource() override { CloseHandle(file_); }
    uint64_t Size() const override { return size_; }

    bool ReadAt(uint64_t offset, void* buffer, size_t n) const override {
        if (offset > size_ || n > size_ - offset) return false;
        auto* at = static_cast<uint8_t*>(buffer);
        if (n < kReadInPiecesFrom) return ReadPiece(offset, at, n);
        const size_t step = (n / kReadPieces + kPage - 1) / kPage * kPage;
        std::atomic<bool> whole{true};
        TaskPool::Shared().ForEach(kReadPieces, 0, [&](size_t k) {
            const size_t first = k * step;
            if (first < n && !ReadPiece(offset + first, at + first, std::min(step, n - first))) whole = false;
        });
        return whole;
    }

private:
    bool ReadPiece(uint64_t offset, uint8_t* at, size_t n) const {
        OwnPages(at, n);
        while (n > 0) {
            OVERLAPPED where = At(offset);
            const DWORD ask = CallBytes(n);
            DWORD got = 0;
            if (!ReadFile(file_, at, ask, &got, &where) || got == 0) return false;
            at += got;
            offset += got;
            n -= got;
        }
        return true;
    }

    HANDLE file_;
    uint64_t size_;
};

class BufferSource final : public ByteSource {
public:
    BufferSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t offset, void* buffer, size_t n) const override {
        if (offset > size_ || n > size_ - offset) return false;
        if (n) std::memcpy(buffer, data_ + offset, n);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, std::string& error) {
    HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? kNoSuchFileText
                                                                             : "cannot open: " + SystemErrorText(code);
        return nullptr;
    }
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        error = "not a regular file";
        return nullptr;
    }
    return std::make_unique<FileSource>(file, static_cast<uint64_t>(size.QuadPart));
}

std::unique_ptr<ByteSource> MemorySource(const uint8_t* data, size_t size) {
    return std::make_unique<BufferSource>(data, size);
}

std::string AtomicFile::TemporaryPathFor(const std::string& target) {
    return TemporaryName(AbsolutePath(target), false);
}

AtomicFile::~AtomicFile() { Discard(); }

// Closes the temporary, which goes with its handle (or is deleted here where it could not be marked).
void AtomicFile::Discard() {
    if (!handle_) return;
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    if (!removedOnClose_) DeleteFileW(systemName_.c_str());
    UnregisterTemporary(systemName_);
}

bool AtomicFile::Fail(std::string& error, const std::string& what) {
    error = what;
    Discard();
    return false;
}

bool AtomicFile::Open(const std::string& target, std::string& error) {
    Discard();
    target_ = AbsolutePath(target);
    failed_ = false;
    written_ = 0;
    if (LeafTooLong(target_))
        return Fail(error, "cannot create a file of that name: " + SystemErrorText(ERROR_FILENAME_EXCED_RANGE));
    const std::string folderProblem = CheckOutputFolder(FolderOf(target_));
    if (!folderProblem.empty()) return Fail(error, folderProblem);
    RemoveStaleTemporaries(target_);
    // Made new, never through a name that is there (a file, or a link planted at it): another
    // random name when one is taken.
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD code = 0;
    for (int attempt = 0; attempt < 8 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary_ = TemporaryName(target_, attempt > 0);
        systemName_ = SystemPath(temporary_);
        ListTemporary(systemName_);
        file = CreateFileW(systemName_.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        code = GetLastError();
        if (file == INVALID_HANDLE_VALUE && code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot create a file in its folder: " + SystemErrorText(code);
        return false;
    }
    handle_ = file;
    RegisterTemporary(systemName_);
    // Removed when its handle closes, however the process ends, until Commit keeps it.
    FILE_DISPOSITION_INFO remove{TRUE};
    removedOnClose_ = SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove) != 0;
    LockAsWriter(file);
    return true;
}

bool AtomicFile::Write(const void* data, size_t n) {
    if (!handle_ || failed_) return false;
    auto* at = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const DWORD ask = CallBytes(n);
        DWORD wrote = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), at, ask, &wrote, nullptr) || wrote != ask) {
            lastError_ = GetLastError();
            failed_ = true;
            return false;
        }
        at += wrote;
        n -= wrote;
        written_ += wrote;
    }
    return true;
}

bool AtomicFile::Rewrite(uint64_t offset, const void* data, size_t n) {
    if (!handle_ || failed_ || offset > written_ || n > written_ - offset) return false;
    auto* at = static_cast<const uint8_t*>(data);
    while (n > 0) {
        OVERLAPPED where = At(offset);
        const DWORD ask = CallBytes(n);
        DWORD wrote = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), at, ask, &wrote, &where) || wrote != ask) {
            lastError_ = GetLastError();
            failed_ = true;
            return false;
        }
        at += wrote;
        offset += wrote;
        n -= wrote;
    }
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(written_);
    if (!SetFilePointerEx(static_cast<HANDLE>(handle_), end, nullptr, FILE_BEGIN)) {
        lastError_ = GetLastError();
        failed_ = true;
        return false;
    }
    return true;
}

bool AtomicFile::Commit(std::string& error) {
    if (!handle_) {
        error = "nothing to write";
        return false;
    }
    HANDLE file = static_cast<HANDLE>(handle_);
    if (!failed_ && !FlushFileBuffers(file)) {
        lastError_ = GetLastError();
        failed_ = true;
    }
    if (failed_) return Fail(error, "cannot write: " + SystemErrorText(lastError_));
    FILE_DISPOSITION_INFO keep{FALSE};
    if (removedOnClose_ && !SetFileInformationByHandle(file, FileDispositionInfo, &keep, sizeof keep))
        return Fail(error, "cannot keep the finished file: " + SystemErrorText(GetLastError()));
    removedOnClose_ = false;
    // Right before the move: the folder is the one the run began with, and the temporary's name
    // still reaches this very file.
    std::string problem = CheckOutputFolder(FolderOf(target_));
    FileIdentity mine, named;
    if (problem.empty() && (!IdentityOfHandle(file, mine) || !IdentityOf(temporary_, named) || !(mine == named)))
        problem = "its temporary file " + temporary_ + " was replaced while it was written";
    if (!problem.empty()) {
        // Removed through its handle: its name may reach another file now. Emptied first, as Wine
        // removes a file by the name it was opened with, which is no longer where it is.
        LARGE_INTEGER start{};
        if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) SetEndOfFile(file);
        FILE_DISPOSITION_INFO remove{TRUE};
        SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
        removedOnClose_ = true;
        return Fail(error, problem);
    }
    // Moved while still open (its handle shares delete), so no other run can take it in between.
    if (!MoveFileExW(systemName_.c_str(), SystemPath(target_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        return Fail(error, "cannot move the finished file into place: " + SystemErrorText(code));
    }
    CloseHandle(file);
    handle_ = nullptr;
    UnregisterTemporary(systemName_);
    return true;
}

bool MemorySink::Write(const void* data, size_t n) {
    auto* at = static_cast<const uint8_t*>(data);
    try {
        bytes.insert(bytes.end(), at, at + n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool MemorySink::Rewrite(uint64_t offset, const void* data, size_t n) {
    if (offset > bytes.size() || n > bytes.size() - offset) return false;
    if (n) std::memcpy(bytes.data() + offset, data, n);
    return true;
}
