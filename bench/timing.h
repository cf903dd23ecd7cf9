// The bench's clock and the summaries of repeated runs.
#pragma once

#include <vector>

// Milliseconds from the performance counter.
double Now();
double Median(std::vector<double> values);
double Min(const std::vector<double>& values);
