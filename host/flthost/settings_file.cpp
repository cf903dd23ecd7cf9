/*
 * Moves a filter's settings block between the filter and a file, with no header or conversion
 * around the bytes. Loading checks the file's size against the filter's before the filter sees the
 * block.
 */
#include "settings_file.h"

#include "file_io.h"
#include "output_file.h"
#include "report.h"
#include "settings_block.h"
#include "texts.h"

#include <memory>

int LoadSettingsFile(const kit::Library& library, ImageFilter& filter, const std::string& path,
                     std::vector<uint8_t>* kept) {
    std::string error;
    const std::unique_ptr<ByteSource> source = OpenFileSource(path, error);
    if (!source) return Fail(kBadInput, path, error);
    // The size is compared before a byte is read: a file of any size costs nothing.
    const unsigned long size = filter.SettingsSize();
    if (source->Size() != size)
        return Fail(kBadInput, path,
                    "the file holds " + std::to_string(source->Size()) + " bytes; a settings block of " +
                        library.DisplayName() + " is " + std::to_string(size) + " bytes");
    std::vector<uint8_t> block(size);
    if (!source->ReadAt(0, block.data(), block.size())) return Fail(kBadInput, path, kCannotReadText);
    if (kit::LoadBlock(filter, block) != 1)
        return Fail(kBadInput, path,
                    std::string("not a settings block of ") + library.DisplayName() +
                        " (its first word is not the filter's magic number)");
    // The caller's vector is filled only after the filter took the block, so a failed load leaves
    // it as it was.
    if (kept) *kept = std::move(block);
    return kSuccess;
}

int WriteSettingsFile(const kit::Library& library, ImageFilter& filter, const std::string& path) {
    std::vector<uint8_t> block;
    // The block is taken before the output is touched: a filter that gives none leaves a file
    // already at path unchanged.
    if (!kit::SaveBlock(filter, block))
        return Fail(kFilterFailed, library.path(),
                    std::string(library.DisplayName()) + " gave no settings block (SaveSettings gave 0)");
    return WriteOutputFile(path, block);
}
