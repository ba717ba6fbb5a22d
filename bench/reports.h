/* SPDX-License-Identifier: MIT */
#pragma once

// The frame benchmark's tables: each runs its cases, prints a row per case
// as it is measured, and returns 0, or 1 when a case failed.

#include "bench/cases.h"

#include <vector>

namespace mirvo::bench {

// The standard cases: the library against raw and the best layout client,
// with calls, faults and memory, judged against the goals; then every layout
// client against raw.
int run_standard(const std::vector<Case> &cases, double seconds, int rounds);

// The layout grid: every geometry with the library and every layout client
// against raw.
int run_grid(const std::vector<Case> &cases, double seconds, int rounds);

} // namespace mirvo::bench
