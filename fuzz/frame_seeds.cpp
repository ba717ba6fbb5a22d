// SPDX-License-Identifier: MIT
// Writes the seed inputs of frames_fuzz into the folder given, one file a
// seed, each a choice byte (fuzz/frames_input.h) then frame messages built
// from the frame header's definition: a header field added or moved there
// changes the seeds with it. Run by the build; inputs that pin a fault once
// found stay as their bytes in fuzz/regressions/.
#include "fuzz/frames_input.h"
#include "sim/daemon/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using mirvo::daemon::frame_header;
using mirvo::sim::frame_message;
using namespace mirvo::fuzz;

struct Seed {
	const char *name;
	uint8_t choices;
	std::string daemon_bytes;  // what follows the accepted open
};

std::string counting(std::size_t length)
{
	std::string bytes(length, '\0');
	for (std::size_t i = 0; i < length; ++i)
		bytes[i] = static_cast<char>(i);
	return bytes;
}

std::string zeros(std::size_t length)
{
	return std::string(length, '\0');
}

// Two plain frames of other sizes: 4 x 4, then 5 x 1.
std::string plain_pair()
{
	return frame_message({.size = 16, .timestamp = 1, .width = 4, .height = 4}, counting(16)) +
	       frame_message({.size = 5, .timestamp = 2, .width = 5, .height = 1}, "abcde");
}

// The same with the daemon stalling after the second header.
std::string plain_pair_cut()
{
	return frame_message({.size = 16, .timestamp = 1, .width = 4, .height = 4}, counting(16)) +
	       frame_message({.size = 5, .timestamp = 2, .width = 5, .height = 1}, "");
}

// Rows of 100 bytes, realigned to a stride of 112: ten, then five.
std::string rows_100()
{
	return frame_message({.size = 1000, .timestamp = 1, .width = 100, .height = 10}, zeros(1000)) +
	       frame_message({.size = 500, .timestamp = 2, .width = 100, .height = 5}, zeros(500));
}

// Rows already aligned (16 bytes), taken whole: four, then two.
std::string rows_16()
{
	return frame_message({.size = 64, .timestamp = 1, .width = 16, .height = 4}, zeros(64)) +
	       frame_message({.size = 32, .timestamp = 2, .width = 16, .height = 2}, zeros(32));
}

// Headers that do not fit the rows learnt from the first: a byte too many,
// then no rows at all.
std::string rows_mismatch()
{
	return frame_message({.size = 30, .timestamp = 1, .width = 10, .height = 3}, zeros(30)) +
	       frame_message({.size = 31, .timestamp = 2, .width = 10, .height = 3}, zeros(31)) +
	       frame_message({.size = 0, .timestamp = 3, .width = 10, .height = 0}, "");
}

bool write_seed(const std::string &folder, const Seed &seed)
{
	const std::string path = folder + "/" + seed.name;
	std::FILE *file = std::fopen(path.c_str(), "wb");
	if (!file) {
		std::fprintf(stderr, "frame_seeds: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
		return false;
	}
	bool written = std::fputc(seed.choices, file) != EOF &&
	               std::fwrite(seed.daemon_bytes.data(), 1, seed.daemon_bytes.size(), file) ==
	                   seed.daemon_bytes.size();
	if (std::fclose(file) != 0)
		written = false;
	if (!written)
		std::fprintf(stderr, "frame_seeds: cannot write %s\n", path.c_str());
	return written;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
		return 2;
	}
	const Seed seeds[] = {
		{"plain", 0, plain_pair()},
		{"bounded_plain", kBoundedWaits, plain_pair()},
		{"bounded_wait_plain_cut", kBoundedWaits | kWaitOneMs, plain_pair_cut()},
		{"aligned_100x10", kAlignedStream, rows_100()},
		{"bounded_aligned_100x10", kAlignedStream | kBoundedWaits, rows_100()},
		{"aligned_whole", kAlignedStream, rows_16()},
		{"bounded_wait_aligned_whole", kAlignedStream | kBoundedWaits | kWaitOneMs, rows_16()},
		{"aligned_mismatch", kAlignedStream, rows_mismatch()},
	};
	for (const Seed &seed : seeds)
		if (!write_seed(argv[1], seed))
			return 1;
	return 0;
}
