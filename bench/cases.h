/* SPDX-License-Identifier: MIT */
#pragma once

// A case of the frame benchmark: what one stream (or native channel) is
// measured with: the raw client, the library, and for row-placed frames the
// hand-written layout clients; with what the goals are judged by.

#include "bench/client.h"
#include "bench/row_layouts.h"
#include "bench/stream_cases.h"

#include <cstddef>
#include <string>
#include <vector>

namespace mirvo::bench {

struct NamedClient {
	std::string name;
	ClientFactory make;
	bool comparable = true;  // lays the rows out exactly as the library does
};

struct Case {
	std::string name;
	std::size_t frame_bytes;       // payload bytes per frame
	std::size_t buffer_bytes;      // the library's frame memory (aligned rows)
	unsigned minimum_calls;        // system calls per frame the library needs
	ClientFactory baseline;
	ClientFactory library;
	std::vector<NamedClient> layouts;  // for row-placed frames only
	int own_layout = -1;               // the layout client placing rows as the library does
	bool arrival_calls = false;        // the payload's receives depend on how it arrives
};

// Every case measured: one per stream case, each served on its own socket of
// the stand-in in `dir` (DaemonProcess), with the hand-written layout
// clients for row-placed frames; then, if asked, the native cases on the
// camera stand-in.
std::vector<Case> all_cases(const std::string &dir, const std::vector<StreamCase> &streams,
                            bool with_native);

} // namespace mirvo::bench
