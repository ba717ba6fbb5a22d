// SPDX-License-Identifier: MIT
// mirvo-bench: frames per second of the library against a raw client of the
// same protocol and against hand-written clients that produce the library's
// aligned row layout in different ways, on the same daemon stand-in over a
// real socket, with system calls, page faults and peak memory per case;
// native images against a raw client of the camera driver stand-in, which
// lives in this program; the per-frame cost of a fresh aligned buffer; and
// the bounded waits and calls. `mirvo-bench --help` lists the options.
//
// Processes: the stand-in runs in a process of its own (daemon_process.h),
// serving every case on its own socket. Each measurement (one case, one
// client, one round) runs in a fresh child process (child_process.h), so
// that its peak resident memory is its own.
#include "bench/allocation_bench.h"
#include "bench/bounded_bench.h"
#include "bench/cases.h"
#include "bench/cpu_placement.h"
#include "bench/daemon_process.h"
#include "bench/options.h"
#include "bench/reports.h"
#include "bench/stream_cases.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace mirvo::bench {
namespace {

// The bounded calls, in a folder of their own below `dir`.
int run_bounded(const std::string &dir, const Options &options)
{
	const std::string bounded_dir = dir + "/bounded";
	if (::mkdir(bounded_dir.c_str(), 0700) != 0)
		return 1;
	const int status = bounded_rounds(bounded_dir, options.seconds, options.rounds);
	::rmdir(bounded_dir.c_str());
	return status;
}

// The standard run: the cases, the allocations, and, with every case, the
// bounded waits and calls.
int run_standard_cases(const std::string &dir, const std::vector<Case> &cases,
                       const Options &options)
{
	int status = run_standard(cases, options.seconds, options.rounds);
	status |= run_allocation(options.seconds / 5, options.rounds);
	if (!options.only) {
		bounded_waits(dir);
		status |= run_bounded(dir, options);
	}
	return status;
}

std::vector<StreamCase> chosen_streams(const Options &options)
{
	std::vector<StreamCase> streams = options.grid ? grid_cases() : stream_cases();
	if (options.only)
		streams.erase(std::remove_if(streams.begin(), streams.end(),
		                             [&](const StreamCase &s) {
			                             return s.name.find(options.only) == std::string::npos;
		                             }),
		              streams.end());
	return streams;
}

// Everything measured, with the stand-in's sockets in `dir`.
int run_in(const std::string &dir, const Options &options)
{
	const std::vector<StreamCase> streams = chosen_streams(options);
	// No system bus: a native session asks for its channel's framerate,
	// fails at once and is created without a period.
	const std::string no_bus = "unix:path=" + dir + "/no-system-bus";
	::setenv("DBUS_SYSTEM_BUS_ADDRESS", no_bus.c_str(), 1);

	const std::vector<Case> cases = all_cases(dir, streams, !options.grid && !options.only);

	int status = 0;
	{
		DaemonProcess daemon;
		if (options.overrun) {
			status = bounded_overruns(dir, options.rounds);
		} else if (options.bounded) {
			status = run_bounded(dir, options);
		} else if (!daemon.start(dir, streams)) {
			std::fprintf(stderr, "mirvo-bench: the daemon stand-in did not start\n");
			status = 1;
		} else if (options.grid) {
			status = run_grid(cases, options.seconds, options.rounds);
		} else {
			status = run_standard_cases(dir, cases, options);
		}
	}
	for (std::size_t i = 0; i < streams.size(); ++i)
		::unlink(DaemonProcess::socket_path(dir, i).c_str());
	return status;
}

// The stand-in's sockets go into a folder of the run's own below TMPDIR,
// removed at the end. (The tests' temporary folder reports to the test
// framework and is built only with the tests.)
int run(const Options &options)
{
	const char *tmp = std::getenv("TMPDIR");
	std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/mirvo-bench-XXXXXX";
	if (!::mkdtemp(dir.data())) {
		std::perror("mirvo-bench: mkdtemp");
		return 1;
	}
	choose_processors(options.one_cpu);
	const int status = run_in(dir, options);
	::rmdir(dir.c_str());
	return status;
}

} // namespace
} // namespace mirvo::bench

int main(int argc, char **argv)
{
	mirvo::bench::Options options;
	const int status = mirvo::bench::parse_options(argc, argv, &options);
	return status >= 0 ? status : mirvo::bench::run(options);
}
