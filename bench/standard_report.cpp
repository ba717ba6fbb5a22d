// SPDX-License-Identifier: MIT
#include "bench/case_run.h"
#include "bench/library_placement.h"
#include "bench/reports.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace mirvo::bench {
namespace {

// A case's layout clients against raw, printed after the main table.
struct LayoutRow {
	std::string name;
	std::vector<double> ratios, calls;
};

// The goal is 0.95 of the raw client, or, where a geometry cannot reach it,
// 0.98 of the fastest layout client. A library that only keeps up with the
// layout client placing rows as it does is said as such: that is the price
// of the layout it chose, not a met goal.
const char *speed_goal(double over_raw, double over_best, double over_own)
{
	if (over_raw >= 0.95)
		return "speed:ok";
	if (over_best >= 0.98)
		return "speed:ok(best)";
	return over_own >= 0.98 ? "speed:LOW(own ok)" : "speed:LOW";
}

const char *calls_goal(const Case &c, const CaseRun &run)
{
	// Receives taken as the payload arrives: as many as the layout client
	// taking it the same way needed, one more at most.
	const double most = c.arrival_calls ? run.layouts[c.own_layout].calls_per_frame() + 1
	                                    : c.minimum_calls + 0.001;
	return run.lib.calls_per_frame() <= most ? "calls:ok" : "calls:HIGH";
}

const char *memory_goal(const Case &c, const CaseRun &run)
{
	// Memory is resident in whole pages, and the allocator's record of a
	// block lies in front of it.
	const long page = ::sysconf(_SC_PAGESIZE);
	const long buffer_kb = long((c.buffer_bytes + 64 + page - 1) / page * page / 1024);
	// The growth counts the pages of code and data the library touches for
	// its first frames too (12 KB for native images).
	const long first_use_kb = 16;
	return run.lib.growth_kb() - run.raw.growth_kb() <= buffer_kb + first_use_kb ? "memory:ok"
	                                                                               : "memory:HIGH";
}

void print_header(double seconds, int rounds)
{
	std::printf("%d rounds of %.2f s per client and case; medians shown\n\n", rounds, seconds);
	std::printf("%-16s %9s %9s %9s %7s %-9s %8s %8s  %-11s %-11s %-22s %s\n", "case",
	            "frame KB", "raw fps", "lib fps", "lib/raw", "best", "lib/best", "lib/own",
	            "calls/frame", "faults/frm", "RSS KB start+growth", "goals");
}

void print_case(const Case &c, const CaseRun &run)
{
	const double over_raw = ratio(run.lib, run.raw);
	const int best = run.best_layout(c);
	const double over_best = best < 0 ? over_raw : ratio(run.lib, run.layouts[best]);
	const double over_own = c.own_layout < 0 ? over_raw : ratio(run.lib, run.layouts[c.own_layout]);
	const long frame_kb = long((c.frame_bytes + 1023) / 1024);
	char calls[32], faults[32], peak[48], best_over[16], own_over[16];
	std::snprintf(calls, sizeof(calls), "%.2f/%.2f", run.raw.calls_per_frame(),
	              run.lib.calls_per_frame());
	std::snprintf(faults, sizeof(faults), "%.2f/%.2f", run.raw.faults_per_frame(),
	              run.lib.faults_per_frame());
	std::snprintf(peak, sizeof(peak), "%ld+%ld/%ld+%ld", run.raw.peak_kb() - run.raw.growth_kb(),
	              run.raw.growth_kb(), run.lib.peak_kb() - run.lib.growth_kb(),
	              run.lib.growth_kb());
	std::snprintf(best_over, sizeof(best_over), best < 0 ? "-" : "%.3f", over_best);
	std::snprintf(own_over, sizeof(own_over), c.own_layout < 0 ? "-" : "%.3f", over_own);
	std::printf("%-16s %9ld %9.0f %9.0f %7.3f %-9s %8s %8s  %-11s %-11s %-22s %s %s %s\n",
	            c.name.c_str(), frame_kb, run.raw.fps(), run.lib.fps(), over_raw,
	            best < 0 ? "-" : c.layouts[best].name.c_str(), best_over, own_over, calls, faults,
	            peak, speed_goal(over_raw, over_best, over_own), calls_goal(c, run),
	            memory_goal(c, run));
	std::fflush(stdout);
}

void print_notes()
{
	std::printf("\ncalls/frame: socket calls and polls seen by the interposer, plus commands "
	            "the camera stand-in recorded (raw/lib); the library's minimum is 3 (PULL, "
	            "header, payload) and one more per further block or batch of rows for "
	            "row-placed frames (rows of %u bytes or more: %u rows a receive; shorter ones: "
	            "blocks of %u KB on this processor, taken as they arrive where the payload "
	            "is longer than one), 2 for native images (the wait and the queue command).\n",
	            scatter_row_bytes(), rows_per_scatter_receive(), block_bytes() / 1024);
	std::printf("RSS: resident once set up (raw/lib), + the most it grew while pulling frames; "
	            "the raw client's growth is the harness's own.\n");
	std::printf("best: the fastest layout client that leaves the rows' tails as the allocator "
	            "gave them, as the library does (overwrite does not: it shows what keeping them "
	            "costs); own: the layout client that places rows "
	            "as the library does.\n");
	std::printf("goals: lib >= 0.95 x raw (median of paired rounds), or >= 0.98 x the "
	            "best layout client (ok(best)); LOW(own ok): only the own layout client kept up "
	            "with; calls at the minimum (for payloads taken as they arrive: at most one more "
	            "than the own layout client's); lib growth <= raw growth + "
	            "one frame of the library's memory + 16 KB of code and data it touches first.\n");
	std::printf("faults/frm: minor page faults per frame (raw/lib); a frame mapped afresh each "
	            "time would show one per 4 KB page.\n");
}

void print_layout_rows(const std::vector<LayoutRow> &rows)
{
	if (rows.empty())
		return;
	std::printf("\nHand-written layout clients (a fresh aligned buffer per frame, rows at the "
	            "library's stride): fps against the raw client, and system calls per frame:\n");
	std::printf("%-16s", "case");
	for (const LayoutPlan &plan : layout_plans())
		std::printf(" %9s", plan.name().c_str());
	std::printf("\n");
	for (const LayoutRow &row : rows) {
		std::printf("%-16s", row.name.c_str());
		for (double r : row.ratios)
			std::printf(" %9.3f", r);
		std::printf("\n%-16s", "  calls/frame");
		for (double calls : row.calls)
			std::printf(" %9.1f", calls);
		std::printf("\n");
	}
}

} // namespace

int run_standard(const std::vector<Case> &cases, double seconds, int rounds)
{
	int status = 0;
	std::vector<LayoutRow> layout_rows;
	print_header(seconds, rounds);
	for (const Case &c : cases) {
		const CaseRun run = run_case(c, seconds, rounds);
		if (!run.ok()) {
			std::printf("%-16s failed (%s)\n", c.name.c_str(),
			            !run.raw.ok() ? "raw client" : !run.lib.ok() ? "library" : "layout client");
			status = 1;
			continue;
		}
		print_case(c, run);
		if (c.layouts.empty())
			continue;
		LayoutRow row{c.name, {}, {}};
		for (const Rounds &layout : run.layouts) {
			row.ratios.push_back(ratio(layout, run.raw));
			row.calls.push_back(layout.calls_per_frame());
		}
		layout_rows.push_back(std::move(row));
	}
	print_notes();
	print_layout_rows(layout_rows);
	return status;
}

} // namespace mirvo::bench
