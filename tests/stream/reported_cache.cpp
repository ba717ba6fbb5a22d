// SPDX-License-Identifier: MIT
#include "tests/stream/reported_cache.h"

#include "sim/interpose/real_functions.h"

#include <unistd.h>

#include <atomic>
#include <climits>

namespace mirvo::test {
namespace {

// LONG_MIN: the C library's own answer.
constexpr long kOwnAnswer = LONG_MIN;
std::atomic<long> g_level2{kOwnAnswer};

} // namespace

ReportedLevel2Cache::ReportedLevel2Cache(long bytes)
{
	g_level2 = bytes;
}

ReportedLevel2Cache::~ReportedLevel2Cache()
{
	// Goes back to the C library's answer, not to an earlier object's size, so these objects must
	// not overlap.
	g_level2 = kOwnAnswer;
}

} // namespace mirvo::test

extern "C" __attribute__((visibility("default"))) long sysconf(int name) noexcept
{
	// Loaded once, so the value tested is the value returned even if another thread changes it
	// meanwhile.
	const long level2 = mirvo::test::g_level2.load();
	if (name == _SC_LEVEL2_CACHE_SIZE && level2 != mirvo::test::kOwnAnswer)
		return level2;
	return mirvo::sim::real_functions().sysconf(name);
}
