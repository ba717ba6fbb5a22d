// SPDX-License-Identifier: MIT
// Memory that cannot be had, for a platform handle: making one fails with
// NULL at each of its allocations in turn, leaving nothing behind, and the
// handle's calls fail no C++ allocation into the application (the C
// library's, inside GLib's D-Bus machinery, end the process: GLib's policy,
// which the header states).
#include "tests/query/query_fixture.h"

#include "tests/stream/failing_allocator.h"
#include "mirvo.h"

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace mirvo::test {
namespace {

[[maybe_unused]] ::testing::Environment *const kSystemBus =
	::testing::AddGlobalTestEnvironment(new SystemBus());

// Each allocation of mirvo_platform_new() fails in turn: NULL each time,
// until it needs no more than were failed; the handle made then answers.
// Catches a handle made with GLib's allocator, which ends the process, and
// one half made (which ASan and valgrind report as a leak).
TEST_F(QueryTest, NewFailsWithNullAtEachAllocation)
{
	ASSERT_TRUE(services_.set_image_control([] {
		sim::ControlScript script;
		script.framerates = {{0, 30000}};
		return script;
	}()));
	mirvo_platform *platform = nullptr;
	int nth = 0;
	for (;; ++nth) {
		SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
		ASSERT_LT(nth, 16) << "making a handle keeps allocating";
		bool failed;
		{
			FailingAllocations fault({nth});
			platform = mirvo_platform_new(5000);
			failed = fault.failed();
		}
		if (!failed)
			break;
		EXPECT_EQ(platform, nullptr);
		mirvo_platform_free(platform);
	}
	EXPECT_GE(nth, 1) << "a handle is allocated";
	ASSERT_NE(platform, nullptr);
	EXPECT_EQ(mirvo_platform_get_max_framerate(platform, 1), 30000);
	mirvo_platform_free(platform);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

// Each call of a handle, its first (which connects) and a later one, with
// each C++ allocation failing in turn: the call answers or fails with its
// failure value, and the process goes on. Catches an exception that would
// cross the C edge and end the program.
struct CallCase {
	const char *name;
	std::function<std::string(mirvo_platform *)> call;
	std::string answer;
	MIRVO_PRINT_AS_NAME(CallCase)
};

std::string list_text(char **streams)
{
	std::string text = streams && streams[0] ? streams[0] : "NULL";
	g_strfreev(streams);
	return text;
}

const CallCase kCallCases[] = {
	{"GetStreams", [](mirvo_platform *p) { return list_text(mirvo_platform_get_streams(p)); },
	 "image/jpeg a=1"},
	{"GetStreamInfo",
	 [](mirvo_platform *p) {
		 mirvo_stream_info **list = mirvo_platform_get_stream_info(p);
		 std::string text = list ? mirvo_stream_info_type(list[0]) : "NULL";
		 mirvo_stream_info_free(list);
		 return text;
	 },
	 "image/jpeg"},
	{"GetMaxFramerate",
	 [](mirvo_platform *p) { return std::to_string(mirvo_platform_get_max_framerate(p, 1)); },
	 "30000"},
};

class CallMemory : public QueryTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(CallMemory, CppAllocationsFailingInTurnEndNothing)
{
	ASSERT_TRUE(services_.set_cache(sim::CacheScript{true, {"image/jpeg a=1"}, {}}));
	sim::ControlScript image;
	image.framerates = {{0, 30000}};
	ASSERT_TRUE(services_.set_image_control(image));
	for (bool connected : {false, true}) {
		mirvo_platform *platform = mirvo_platform_new(5000);
		ASSERT_NE(platform, nullptr);
		if (connected) {
			EXPECT_EQ(GetParam().call(platform), GetParam().answer);
		}
		for (int nth = 0;; ++nth) {
			SCOPED_TRACE((connected ? "connected, " : "") + std::string("allocation ") +
			             std::to_string(nth) + " fails");
			ASSERT_LT(nth, 64);
			std::string got;
			bool failed;
			{
				FailingAllocations fault({nth, SIZE_MAX, true});
				got = GetParam().call(platform);
				failed = fault.failed();
			}
			if (!failed) {
				EXPECT_EQ(got, GetParam().answer);
				break;
			}
		}
		mirvo_platform_free(platform);
		take_logs();
	}
}

INSTANTIATE_TEST_SUITE_P(Platform, CallMemory, ::testing::ValuesIn(kCallCases),
                         mirvo::test::CaseName());

} // namespace
} // namespace mirvo::test
