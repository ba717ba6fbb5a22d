/* SPDX-License-Identifier: MIT */
#pragma once

// One measurement: a client pulling frames for a given time in a fresh
// child process, with its rate, system calls, page faults and resident
// memory; and the rounds of one client on one case.

#include "bench/client.h"

#include <vector>

namespace mirvo::bench {

struct Result {
	bool ok = false;
	double fps = 0;
	double calls_per_frame = 0;
	double faults_per_frame = 0;
	long start_kb = 0;  // resident once the client is set up, before any frame
	long peak_kb = 0;   // peak resident from then on
};

// The client `make` makes, measured for `seconds` after 20 frames to warm up,
// in a child process of its own.
Result measure(const ClientFactory &make, double seconds);

struct Rounds {
	std::vector<Result> results;

	bool ok() const;
	// The median rate.
	double fps() const;
	// The largest growth of any round beyond its start.
	long growth_kb() const;
	long peak_kb() const;
	// Of the last round.
	double calls_per_frame() const { return results.back().calls_per_frame; }
	double faults_per_frame() const { return results.back().faults_per_frame; }
};

// The median over the rounds of a's rate against b's in the same round.
double ratio(const Rounds &a, const Rounds &b);

} // namespace mirvo::bench
