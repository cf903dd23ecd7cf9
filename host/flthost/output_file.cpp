#include "output_file.h"

#include "file_io.h"
#include "image_io.h"
#include "interrupt.h"
#include "report.h"

int WriteOutputFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (Interrupted()) return Fail(kFilterFailed, path, "interrupted; not written");
    std::string error;
    SetPendingTemporary(AtomicFile::TemporaryPathFor(path));
    const bool written = WriteFileAtomically(path, bytes, error);
    SetPendingTemporary("");
    if (!written) return Fail(kBadInput, path, error);
    return kSuccess;
}
