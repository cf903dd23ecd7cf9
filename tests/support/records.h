// Stored settings records as the host holds them: plain bytes, read and written whole.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

template <class Record>
std::vector<uint8_t> BytesOf(const Record& record) {
    std::vector<uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

// The record a block holds; the block must be the record's size.
template <class Record>
Record RecordOf(const std::vector<uint8_t>& block) {
    Record record;
    std::memcpy(&record, block.data(), sizeof record);
    return record;
}
