/*
 * Writes an output through an AtomicFile: open, encode into it, look for an interrupt, commit. A
 * failed step skips those after it, and its error text goes into the one line reported. The
 * byte-vector form only wraps its bytes in an encoder and takes the same path.
 */
#include "output_file.h"

#include "file_io.h"
#include "interrupt.h"
#include "report.h"

int WriteOutputFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    return WriteOutputFile(path, [&bytes](ByteSink& sink, std::string& error) {
        if (sink.Write(bytes.data(), bytes.size())) return true;
        error = "cannot write";
        return false;
    });
}

int WriteOutputFile(const std::string& path, const std::function<bool(ByteSink&, std::string&)>& encode,
                    const std::function<int()>& interrupted) {
    std::string error;
    AtomicFile file;
    bool written = file.Open(path, error) && encode(file, error);
    // The last moment an interrupt can keep the file from its place.
    if (written && InterruptedNow())
        return interrupted ? interrupted() : Fail(kFilterFailed, path, "interrupted; not written");
    written = written && file.Commit(error);
    if (!written) return Fail(kBadInput, path, error);
    return kSuccess;
}
