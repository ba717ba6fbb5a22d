// SPDX-License-Identifier: MIT
#include "bench/case_run.h"

#include <algorithm>

namespace mirvo::bench {

// Measures a case's clients in turn and judges the outcome: run_case() fills one Rounds per
// client, ok() asks that all succeeded, and best_layout() ranks the comparable layouts by their
// ratio to the raw client.
bool CaseRun::ok() const
{
	return raw.ok() && lib.ok() &&
	       std::all_of(layouts.begin(), layouts.end(), [](const Rounds &r) { return r.ok(); });
}

int CaseRun::best_layout(const Case &c) const
{
	int best = -1;
	// Entries pair by index, so `c` must be the case that was run.
	for (std::size_t i = 0; i < layouts.size(); ++i)
		if (c.layouts[i].comparable &&
		    (best < 0 || ratio(layouts[i], raw) > ratio(layouts[best], raw)))
			best = int(i);
	return best;
}

CaseRun run_case(const Case &c, double seconds, int rounds)
{
	CaseRun run;
	run.layouts.resize(c.layouts.size());
	for (int r = 0; r < rounds; ++r) {
		run.raw.results.push_back(measure(c.baseline, seconds));
		run.lib.results.push_back(measure(c.library, seconds));
		for (std::size_t i = 0; i < c.layouts.size(); ++i)
			run.layouts[i].results.push_back(measure(c.layouts[i].make, seconds));
	}
	return run;
}

} // namespace mirvo::bench
