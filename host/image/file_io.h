// File access for the image code: bytes read at any offset (from several threads at once) and bytes
// written in order, to a file that replaces its target only when it is complete, or to memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Exactly n bytes from offset; false on a read error or when the range passes the end.
    // Safe to call from several threads at once.
    virtual bool ReadAt(uint64_t offset, void* buffer, size_t n) const = 0;
};

// Null with error (without the file name) when the file cannot be opened. Names are UTF-8.
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, std::string& error);
// Reads the caller's bytes, which must outlive the source; nothing is copied.
std::unique_ptr<ByteSource> MemorySource(const uint8_t* data, size_t size);

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // False once any write failed; later writes do nothing and fail too.
    virtual bool Write(const void* data, size_t n) = 0;
    // Writes again over n bytes already written at offset (a table that precedes what it lists); false
    // when the range was not written yet, or the sink cannot go back.
    virtual bool Rewrite(uint64_t /*offset*/, const void* /*data*/, size_t /*n*/) { return false; }
};

// Writes beside the target, to a temporary made new under a name no other run takes; Commit moves
// the finished file over the target (a link there is replaced, never written through). Destroyed
// without a Commit (a failure, an abort), or its process killed, it leaves the target as it was
// and no temporary behind.
class AtomicFile final : public ByteSink {
public:
    AtomicFile() = default;
    ~AtomicFile() override;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool Open(const std::string& target, std::string& error);
    bool Write(const void* data, size_t n) override;
    bool Rewrite(uint64_t offset, const void* data, size_t n) override;
    // Flushes, closes and moves over the target; false with error when any step (or a write) failed.
    bool Commit(std::string& error);
    // The temporary file Open will write for this target, so that a run can check it against its
    // inputs before the first frame.
    static std::string TemporaryPathFor(const std::string& target);

private:
    bool Fail(std::string& error, const std::string& what);
    void Discard();

    void* handle_ = nullptr;
    std::string target_, temporary_;
    std::wstring systemName_;
    bool removedOnClose_ = false;
    bool failed_ = false;
    unsigned long lastError_ = 0;
    uint64_t written_ = 0;
};

// The temporaries this process has open, removed (a second Ctrl-C, just before the process ends).
void RemoveOpenTemporaries();
// Notes the identity of the folder the target goes to, once per folder: an output is not moved
// into a folder that has since been replaced (by a link to another one, say).
void PinOutputFolder(const std::string& target);

class MemorySink final : public ByteSink {
public:
    bool Write(const void* data, size_t n) override;
    bool Rewrite(uint64_t offset, const void* data, size_t n) override;
    std::vector<uint8_t> bytes;
};
