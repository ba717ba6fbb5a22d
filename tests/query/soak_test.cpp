// Queries made one after another by an application that never iterates
// GLib's default main context, as one without a GLib main loop does: each
// query leaves nothing behind, however many it makes.
#include "query_fixture.h"

#include "descriptor_count.h"
#include "mirvo.h"

#include <gio/gio.h>
#include <malloc.h>

#include <cstddef>

// The allocator statistics of AddressSanitizer, which takes the place of the
// C library's heap in a sanitizer build; absent otherwise.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace mirvo::test {
namespace {

std::size_t heap_in_use()
{
	if (__sanitizer_get_current_allocated_bytes)
		return __sanitizer_get_current_allocated_bytes();
	return mallinfo2().uordblks;
}

// 1000 rounds of a framerate query and a stream list: the default main
// context has nothing queued afterwards, the heap in use grows by far less
// than a few hundred bytes a query, and no descriptor stays open. Catches
// the clean-up of proxies and connections queued on the default context,
// where it waits for a main loop that never runs (about 900 bytes a query
// with the shared connection, the whole connection with a private one).
TEST_F(QueryTest, ThousandsOfQueriesLeaveNothingBehind)
{
	sim::CacheScript cache;
	cache.streams = {"image/jpeg a=1", "video/x-h264 b=2"};
	ASSERT_TRUE(services_.set_cache(cache));
	sim::ControlScript image;
	image.framerates = {{0, 30000}};
	ASSERT_TRUE(services_.set_image_control(image));

	auto round = [this] {
		EXPECT_EQ(dbus_get_max_framerate(1), 30000);
		mirvo_stream_info **list = mirvo_stream_info_get();
		EXPECT_NE(list, nullptr);
		mirvo_stream_info_free(list);
		// The services' own record of the calls is not the library's.
		services_.take_calls();
	};
	// GLib's types, quarks and worker thread are made once per process.
	for (int i = 0; i < 20; ++i)
		round();
	const std::size_t heap_before = heap_in_use();
	const int descriptors_before = open_descriptor_count();

	constexpr int kRounds = 1000;
	for (int i = 0; i < kRounds && !HasFailure(); ++i)
		round();

	EXPECT_FALSE(g_main_context_pending(nullptr)) << "work left on the default main context";
	const long grown = static_cast<long>(heap_in_use()) - static_cast<long>(heap_before);
	EXPECT_LT(grown, 256 * 1024) << grown / (2 * kRounds) << " bytes a query";
	EXPECT_EQ(open_descriptor_count(), descriptors_before);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

} // namespace
} // namespace mirvo::test
