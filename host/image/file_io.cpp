// Win32 file access for the image code.
#include "file_io.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

class FileSource final : public ByteSource {
public:
    FileSource(HANDLE file, uint64_t size) : file_(file), size_(size) {}
    ~FileSource() override { CloseHandle(file_); }
    uint64_t Size() const override { return size_; }

    bool ReadAt(uint64_t offset, void* buffer, size_t n) const override {
        if (offset > size_ || n > size_ - offset) return false;
        auto* at = static_cast<uint8_t*>(buffer);
        while (n > 0) {
            // An explicit offset on every read: no shared file position, so threads may read at once.
            OVERLAPPED where{};
            where.Offset = static_cast<DWORD>(offset);
            where.OffsetHigh = static_cast<DWORD>(offset >> 32);
            const DWORD ask = static_cast<DWORD>(std::min<size_t>(n, size_t{1} << 30));
            DWORD got = 0;
            if (!ReadFile(file_, at, ask, &got, &where) || got == 0) return false;
            at += got;
            offset += got;
            n -= got;
        }
        return true;
    }

private:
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
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                    ? "no such file"
                    : code == ERROR_ACCESS_DENIED ? "cannot open (access denied, or a folder)"
                                                  : "cannot open (error " + std::to_string(code) + ")";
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
    return target + ".tmp" + std::to_string(GetCurrentProcessId());
}

AtomicFile::~AtomicFile() {
    if (handle_) {
        CloseHandle(handle_);
        DeleteFileA(temporary_.c_str());
    }
}

bool AtomicFile::Open(const std::string& target, std::string& error) {
    target_ = target;
    temporary_ = TemporaryPathFor(target);
    HANDLE file = CreateFileA(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot create a file in its folder (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    handle_ = file;
    failed_ = false;
    written_ = 0;
    return true;
}

bool AtomicFile::Write(const void* data, size_t n) {
    if (!handle_ || failed_) return false;
    auto* at = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(n, size_t{1} << 30));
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
    // An explicit offset: the file position stays at the end for the writes that follow.
    auto* at = static_cast<const uint8_t*>(data);
    while (n > 0) {
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(offset);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(n, size_t{1} << 30));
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
    bool ok = !failed_ && FlushFileBuffers(static_cast<HANDLE>(handle_));
    if (!failed_ && !ok) lastError_ = GetLastError();
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    if (!ok) {
        error = lastError_ == ERROR_DISK_FULL || lastError_ == ERROR_HANDLE_DISK_FULL
                    ? "cannot write (the disk is full)"
                    : "cannot write (error " + std::to_string(lastError_) + ")";
        DeleteFileA(temporary_.c_str());
        return false;
    }
    if (!MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "cannot move the finished file into place (error " + std::to_string(GetLastError()) + ")";
        DeleteFileA(temporary_.c_str());
        return false;
    }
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
