// What the bench runs: each filter with its defaults and with the variants that change its work.
#pragma once

#include <cstdint>
#include <vector>

struct Case {
    const char* name;
    const char* file;
    std::vector<uint8_t> record;  // the documented defaults, or the variant to load
    bool load;                    // false: run a fresh filter and check its defaults against record
    double memcpyTarget;          // at 3840 x 2160; 0 for none
};

std::vector<Case> Cases();
