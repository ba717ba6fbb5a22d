/* SPDX-License-Identifier: MIT */
#pragma once

// mirvo-bench's command line.

namespace mirvo::bench {

struct Options {
	double seconds = 0.5;
	int rounds = 7;
	bool grid = false;
	const char *only = nullptr;  // cases whose name contains this
	bool one_cpu = false;        // the stand-in and the client share a processor
	bool bounded = false;        // only the bounded calls against the blocking one
	bool overrun = false;        // only how far long bounded waits overrun
};

// Reads the arguments into `options`. -1 when they are all understood and
// the benchmark is to run; else the exit status: 0 after the help, 2 after
// a message on standard error.
int parse_options(int argc, char **argv, Options *options);

} // namespace mirvo::bench
