// SPDX-License-Identifier: MIT
#include "bench/allocation_bench.h"

#include "bench/child_process.h"
#include "bench/statistics.h"

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace mirvo::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Times writing whole frames into 16-byte-aligned memory under three allocation policies and
// prints medians per frame size. run_allocation() walks the sizes, run_size() alternates the modes
// over the rounds, and allocation() puts each measurement in a child, where allocation_here()
// warms up and runs the timed loop. The enumerators' values 0, 1 and 2 index the arrays and cells
// in run_size(), so their order must match the printed columns.
enum class Allocation { Reused, Fresh, Fresh32 };

// Comes back from the child as raw bytes, so it must stay trivially copyable; the default, with
// `ok` false, also stands for a child that died.
struct AllocationResult {
	bool ok = false;
	double ns_per_frame = 0;
	double faults_per_frame = 0;
};

// One frame written whole into the kept buffer, or into a fresh one then
// freed.
bool write_frame(void *kept, std::size_t bytes, unsigned char fill)
{
	void *data = kept;
	if (!data && ::posix_memalign(&data, 16, bytes) != 0)
		return false;
	std::memset(data, fill, bytes);
	// Keeps the writes from being dropped as dead.
	asm volatile("" : : "r"(data) : "memory");
	if (data != kept)
		std::free(data);
	return true;
}

AllocationResult allocation_here(std::size_t bytes, Allocation mode, double seconds)
{
	AllocationResult result;
	// Setting the threshold turns off glibc's sliding of it, so a 1 MB block is mapped afresh for
	// each frame instead of coming back from the heap. The setting holds for the whole process,
	// which is why the mode needs a child of its own.
	if (mode == Allocation::Fresh32)
		::mallopt(M_MMAP_THRESHOLD, 512 * 1024);
	void *kept = nullptr;
	if (mode == Allocation::Reused && ::posix_memalign(&kept, 16, bytes) != 0)
		return result;
	unsigned char fill = 0;
	// Five unmeasured frames touch the kept buffer's pages and let the allocator settle before the
	// counters are read.
	for (int i = 0; i < 5; ++i)
		if (!write_frame(kept, bytes, ++fill))
			return result;
	rusage before{}, after{};
	getrusage(RUSAGE_SELF, &before);
	unsigned long frames = 0;
	const auto start = Clock::now();
	const auto end = start + std::chrono::duration<double>(seconds);
	Clock::time_point now;
	// The clock is read after each frame, so at least one frame is counted even for zero seconds
	// and the divisions below have a non-zero divisor.
	do {
		if (!write_frame(kept, bytes, ++fill))
			return result;
		++frames;
		now = Clock::now();
	} while (now < end);
	getrusage(RUSAGE_SELF, &after);
	std::free(kept);
	result.ok = true;
	result.ns_per_frame = std::chrono::duration<double, std::nano>(now - start).count() / frames;
	result.faults_per_frame = double(after.ru_minflt - before.ru_minflt) / frames;
	return result;
}

AllocationResult allocation(std::size_t bytes, Allocation mode, double seconds)
{
	return in_child<AllocationResult>([&] { return allocation_here(bytes, mode, seconds); });
}

// The rounds of one frame size, the three modes in turn; false when one failed.
bool run_size(const char *name, std::size_t bytes, double seconds, int rounds)
{
	std::vector<double> times[3], faults[3];
	bool ok = true;
	for (int r = 0; r < rounds && ok; ++r) {
		for (Allocation mode : {Allocation::Reused, Allocation::Fresh, Allocation::Fresh32}) {
			AllocationResult result = allocation(bytes, mode, seconds);
			ok = ok && result.ok;
			times[int(mode)].push_back(result.ns_per_frame / 1000);
			faults[int(mode)].push_back(result.faults_per_frame);
		}
	}
	if (!ok) {
		std::printf("%-22s failed\n", name);
		return false;
	}
	char cells[3][32];
	for (int m = 0; m < 3; ++m)
		std::snprintf(cells[m], sizeof(cells[m]), "%.2f (%.1f)", median(times[m]),
		              median(faults[m]));
	// Medians of 12.00 kept and 15.50 fresh give 3.50 in the extra column.
	std::printf("%-22s %16s %16s %10.2f %20s\n", name, cells[0], cells[1],
	            median(times[1]) - median(times[0]), cells[2]);
	std::fflush(stdout);
	return true;
}

} // namespace

int run_allocation(double seconds, int rounds)
{
	std::printf("\nA fresh 16-byte-aligned buffer per frame against one kept buffer, each "
	            "frame written whole; microseconds per frame (page faults per frame), medians "
	            "of %d rounds:\n",
	            rounds);
	std::printf("%-22s %16s %16s %10s %20s\n", "frame bytes", "kept", "fresh (reused)", "extra",
	            "fresh, 512 KB limit");
	const std::pair<const char *, std::size_t> sizes[] = {
		{"64 KB", 64 * 1024},        {"368 x 640 (360x640)", 368 * 640},
		{"256 KB", 256 * 1024},      {"1 MB", 1024 * 1024},
		{"1088 x 1920", 1088 * 1920}, {"2 MB", 2048 * 1024},
		{"8 MB", 8192 * 1024},
	};
	int status = 0;
	for (const auto &[name, bytes] : sizes)
		if (!run_size(name, bytes, seconds, rounds))
			status = 1;
	return status;
}

} // namespace mirvo::bench
