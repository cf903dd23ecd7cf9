// The bench's table on stdout and its figures as a JSON list.
#pragma once

#include "measure.h"

#include <vector>

// Each 3840 x 2160 case's time at most this many times its host-call floor.
constexpr double kFloorTarget = 1.1;

void PrintTable(const std::vector<Result>& results);
bool WriteJson(const std::vector<Result>& results, const char* path, double pairNs);
