// SPDX-License-Identifier: MIT
#include "bench/case_run.h"
#include "bench/reports.h"

#include <cstdio>

namespace mirvo::bench {

// Turns each case's measured rounds into one table row of rate ratios. A failed case gets a short
// row and makes the return value 1, yet the later cases still run. The header's layout columns
// come from layout_plans() and a row's from run.layouts, so both must keep the same order.
int run_grid(const std::vector<Case> &cases, double seconds, int rounds)
{
	int status = 0;
	std::printf("%d rounds of %.2f s per client and geometry; fps against the raw client, "
	            "medians of paired rounds\n\n",
	            rounds, seconds);
	std::printf("%-16s %8s %8s %6s", "rows", "frame KB", "raw fps", "lib");
	for (const LayoutPlan &plan : layout_plans())
		std::printf(" %9s", plan.name().c_str());
	std::printf("  %-9s %8s %8s\n", "best", "lib/best", "lib/own");
	for (const Case &c : cases) {
		const CaseRun run = run_case(c, seconds, rounds);
		if (!run.ok()) {
			std::printf("%-16s failed\n", c.name.c_str());
			status = 1;
			continue;
		}
		// The size rounds up to whole KB: 1025 bytes print as 2.
		std::printf("%-16s %8zu %8.0f %6.3f", c.name.c_str(), (c.frame_bytes + 1023) / 1024,
		            run.raw.fps(), ratio(run.lib, run.raw));
		for (const Rounds &layout : run.layouts)
			std::printf(" %9.3f", ratio(layout, run.raw));
		const int best = run.best_layout(c);
		if (best >= 0)
			std::printf("  %-9s %8.3f", c.layouts[best].name.c_str(),
			            ratio(run.lib, run.layouts[best]));
		if (c.own_layout >= 0)
			std::printf(" %8.3f", ratio(run.lib, run.layouts[c.own_layout]));
		std::printf("\n");
		// Shows each finished row during a long run, even through a pipe.
		std::fflush(stdout);
	}
	return status;
}

} // namespace mirvo::bench
