#include "settings_file.h"

#include "image_io.h"
#include "output_file.h"
#include "report.h"
#include "settings_block.h"

int LoadSettingsFile(const kit::Library& library, ImageFilter& filter, const std::string& path,
                     std::vector<uint8_t>* kept) {
    std::vector<uint8_t> block;
    std::string error;
    if (!ReadWholeFile(path, block, error)) return Fail(kBadInput, path, error);
    const unsigned long size = filter.SettingsSize();
    if (block.size() != size)
        return Fail(kBadInput, path,
                    "the file holds " + std::to_string(block.size()) + " bytes; a settings block of " +
                        library.DisplayName() + " is " + std::to_string(size) + " bytes");
    if (kit::LoadBlock(filter, block) != 1)
        return Fail(kBadInput, path, std::string("not a settings block of ") + library.DisplayName() +
                                         " (its first word is not the filter's magic number)");
    if (kept) *kept = std::move(block);
    return kSuccess;
}

int WriteSettingsFile(const kit::Library& library, ImageFilter& filter, const std::string& path) {
    std::vector<uint8_t> block;
    std::string error;
    if (!kit::SaveBlock(filter, block))
        return Fail(kFilterFailed, library.path(), std::string(library.DisplayName()) + " gave no settings block (SaveSettings gave 0)");
    return WriteOutputFile(path, block);
}
