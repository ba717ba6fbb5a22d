// SPDX-License-Identifier: MIT
#include "bench/options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mirvo::bench {
namespace {

// Turns the argument list into an Options record in one left-to-right pass, stopping at the first
// help request or error. Switches are tried first, then the options that take the following word
// as their value, and numeric values go through a checked conversion. The helpers share one
// convention: -1 means carry on, while 0 or more is an exit status handed straight back to the
// caller. A repeated value option keeps its last value.
constexpr char kProgram[] = "mirvo-bench";

void usage()
{
	std::printf(
	    "Usage: mirvo-bench [OPTION]...\n"
	    "Measures frames per second of libmirvo against a raw client of the streaming\n"
	    "daemon's protocol and against hand-written clients of the same aligned row\n"
	    "layout, on a daemon stand-in over a Unix socket; native images against a raw\n"
	    "client of the camera driver stand-in; the per-frame cost of a fresh\n"
	    "16-byte-aligned buffer; how long bounded waits on a stalled daemon take; and\n"
	    "the bounded calls against the blocking one, timed and in an event loop.\n"
	    "The figures are this machine's and are printed only.\n"
	    "\n"
	    "Options:\n"
	    "  --seconds S   length of one measurement (one client, case and round), in\n"
	    "                seconds; default 0.5\n"
	    "  --rounds R    rounds per case; every ratio is the median over them; default 7\n"
	    "  --grid        measure the row layouts over row lengths and frame sizes\n"
	    "                instead of the standard cases; default off\n"
	    "  --case TEXT   measure only the stream cases (or geometries) whose name\n"
	    "                contains TEXT, and no native cases; default all\n"
	    "  --one-cpu     run the stand-in and the measured client on one processor,\n"
	    "                as on a single-core camera, instead of one each; default off\n"
	    "  --bounded     measure only the bounded calls against the blocking one\n"
	    "  --overrun     measure only how far bounded waits of 0.3, 1, 3 and 5 s\n"
	    "                overrun their time-out, on a daemon that never answers and on\n"
	    "                one that stalls inside a frame (--rounds waits each; about\n"
	    "                19 s a round)\n"
	    "  -h, --help    print this help and exit\n"
	    "\n"
	    "Exit status:\n"
	    "  0  every case was measured\n"
	    "  1  a case or the set-up failed\n"
	    "  2  the command line was not understood\n"
	    "\n"
	    "Environment:\n"
	    "  TMPDIR                   where the stand-in's sockets go; default /tmp\n"
	    "  DBUS_SYSTEM_BUS_ADDRESS  not read: set for the program's own native sessions\n"
	    "                           to a path where no bus listens\n");
}

// Returns the status as well as printing, so that a caller can report and leave in one return
// statement.
int usage_error(const char *what, const char *option)
{
	std::fprintf(stderr, "%s: %s '%s'; run '%s --help' for usage\n", kProgram, what, option,
	             kProgram);
	return 2;
}

// The value of --seconds or --rounds into `options`; -1, or the exit status.
int parse_number(const char *option, const char *value, Options *options)
{
	char *end = nullptr;
	// strtod and strtol set errno on a range error but never clear it, so a value left by an
	// earlier call would make a good number look bad.
	errno = 0;
	if (std::strcmp(option, "--seconds") == 0) {
		options->seconds = std::strtod(value, &end);
		// The end pointer rejects an empty word and trailing text such as "5s". The negated
		// comparison also rejects NaN, which a test for <= 0 would let through.
		if (errno || end == value || *end || !(options->seconds > 0))
			return usage_error("--seconds needs a positive number, not", value);
		return -1;
	}
	// Any name other than --seconds lands here, so the caller must pass only the two numeric
	// options.
	long rounds = std::strtol(value, &end, 10);
	// The INT_MAX bound keeps the cast below exact: 3000000000 fits a 64-bit long but not an int.
	if (errno || end == value || *end || rounds <= 0 || rounds > INT_MAX)
		return usage_error("--rounds needs a positive whole number, not", value);
	options->rounds = int(rounds);
	return -1;
}

// The switch `arg` set in `options`; false when it is none.
bool parse_switch(const char *arg, Options *options)
{
	bool *flag = std::strcmp(arg, "--grid") == 0      ? &options->grid
	             : std::strcmp(arg, "--one-cpu") == 0 ? &options->one_cpu
	             : std::strcmp(arg, "--bounded") == 0 ? &options->bounded
	             : std::strcmp(arg, "--overrun") == 0 ? &options->overrun
	                                                  : nullptr;
	if (flag)
		*flag = true;
	return flag != nullptr;
}

} // namespace

int parse_options(int argc, char **argv, Options *options)
{
	for (int i = 1; i < argc; ++i) {
		const char *arg = argv[i];
		if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
			// Help wins only over what follows it: "--rounds 0 --help" has already returned 2.
			usage();
			return 0;
		}
		if (parse_switch(arg, options))
			continue;
		const bool takes_value = std::strcmp(arg, "--case") == 0 ||
		                         std::strcmp(arg, "--seconds") == 0 ||
		                         std::strcmp(arg, "--rounds") == 0;
		if (!takes_value)
			return usage_error("unknown option", arg);
		if (i + 1 >= argc)
			return usage_error("missing value for", arg);
		// The next word is consumed whatever it looks like, so "--case --grid" filters on the text
		// "--grid" and leaves the grid off.
		const char *value = argv[++i];
		if (std::strcmp(arg, "--case") == 0) {
			// Only the pointer is kept, so argv must outlive the options.
			options->only = value;
			continue;
		}
		if (int status = parse_number(arg, value, options); status >= 0)
			return status;
	}
	return -1;
}

} // namespace mirvo::bench
