#include "settings_block.h"

#include <algorithm>

namespace kit {

namespace {
// The magic word is read and written whatever size a library claims: memory for at least that word.
size_t RoomFor(ImageFilter& filter, size_t size) {
    return std::max<size_t>({size, filter.SettingsSize(), sizeof(uint32_t)});
}
}  // namespace

bool SaveBlock(ImageFilter& filter, std::vector<uint8_t>& block) {
    block.assign(RoomFor(filter, 0), 0);
    const bool saved = filter.SaveSettings(block.data()) == 1;
    block.resize(filter.SettingsSize());
    return saved;
}

int LoadBlock(ImageFilter& filter, const std::vector<uint8_t>& block) {
    std::vector<uint8_t> copy(RoomFor(filter, block.size()), 0);
    std::copy(block.begin(), block.end(), copy.begin());
    return filter.LoadSettings(copy.data());
}

}  // namespace kit
