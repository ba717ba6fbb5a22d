/* SPDX-License-Identifier: MIT */
#pragma once

// The rounds of every client on one case. In each round the raw client runs
// first, then the library, then each layout client, so that a machine that
// slows down or speeds up meanwhile affects them alike; every ratio is the
// median over the rounds of one client's round against another's.

#include "bench/cases.h"
#include "bench/measurement.h"

#include <vector>

namespace mirvo::bench {

struct CaseRun {
	Rounds raw, lib;
	std::vector<Rounds> layouts;

	bool ok() const;
	// The layout client closest to the raw client of those that lay the rows
	// out as the library does; -1 when there is none.
	int best_layout(const Case &c) const;
};

CaseRun run_case(const Case &c, double seconds, int rounds);

} // namespace mirvo::bench
