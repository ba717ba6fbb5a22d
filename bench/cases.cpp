// SPDX-License-Identifier: MIT
#include "bench/cases.h"

#include "bench/daemon_process.h"
#include "bench/driver_session.h"
#include "bench/library_clients.h"
#include "bench/library_placement.h"
#include "bench/native_clients.h"
#include "bench/protocol_clients.h"
#include "mirvo.h"

#include <algorithm>
#include <cstring>

namespace mirvo::bench {
namespace {

// The layout clients of a row-placed frame: every standard plan, and the
// library's own where this processor's block is not among them.
void add_layout_clients(Case *c, const std::string &path, const RowGeometry &g)
{
	std::vector<LayoutPlan> plans = layout_plans();
	const LayoutPlan own = library_layout(g);
	// With the library's own plan surely in the list, the loop below is bound to find it and set
	// `own_layout`.
	if (std::find(plans.begin(), plans.end(), own) == plans.end())
		plans.push_back(own);
	for (const LayoutPlan &plan : plans) {
		if (plan == own) {
			// Taken before the push_back, the size is the index this plan is about to get: with
			// two clients already in the list, it is 2.
			c->own_layout = int(c->layouts.size());
			c->arrival_calls = plan.layout == Layout::Drain;
		}
		c->layouts.push_back({plan.name(), layout_client(path, plan, std::size_t(g.row_bytes)),
		                      plan.keeps_tails()});
	}
}

Case stream_case(const StreamCase &s, const std::string &path)
{
	const std::size_t payload = s.frame.payload.size();
	// These figures hold for a stream that is handed over as it arrives: buffer as large as the
	// payload, three calls a frame. Uncompressed frames replace both below.
	Case c{s.name,
	       payload,
	       payload,
	       3,
	       raw_client(path, payload),
	       library_client(path, s.media_type, s.props),
	       {}};
	if (std::strcmp(s.media_type, IMAGE_UNCOMPRESSED) == 0 && s.frame.height > 0) {
		const RowGeometry g = row_geometry(s.frame);
		// The aligned stride can make the buffer larger than the payload. The cast comes first so
		// that the product is computed in size_t.
		c.buffer_bytes = std::size_t(g.stride) * g.height;
		c.minimum_calls = library_calls(g);
		if (g.placed)
			add_layout_clients(&c, path, g);
	}
	return c;
}

} // namespace

std::vector<Case> all_cases(const std::string &dir, const std::vector<StreamCase> &streams,
                            bool with_native)
{
	std::vector<Case> cases;
	for (std::size_t i = 0; i < streams.size(); ++i)
		cases.push_back(stream_case(streams[i], DaemonProcess::socket_path(dir, i)));
	if (with_native) {
		for (const NativeCase &n : native_cases()) {
			const std::size_t bytes = native_buffer_bytes(n.width, n.height);
			// Native images have no row layouts to compare, so the list stays empty and
			// `own_layout` keeps its -1.
			cases.push_back({n.name, bytes, bytes, 2,
			                 raw_native_client(n.channel, n.width, n.height),
			                 native_library_client(n.channel, n.width, n.height),
			                 {}});
		}
	}
	return cases;
}

} // namespace mirvo::bench
