// SPDX-License-Identifier: MIT
// What queries take from the process: memory and descriptors. Queries made
// one after another by an application that never iterates GLib's default
// main context, as one without a GLib main loop does, leave nothing behind;
// a process short of descriptors gets a failed query, not its end.
#include "tests/query/query_fixture.h"

#include "tests/support/descriptor_count.h"
#include "mirvo.h"

#include <gio/gio.h>
#include <malloc.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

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
	// GLib's worker thread lets go of the last query's connection, and with
	// it of that query's main context and its descriptor, a moment after the
	// query has returned; so one may be on its way out at either count.
	EXPECT_LE(open_descriptor_count(), descriptors_before + 1);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

// Takes every descriptor the process may still open but `spare`, and gives
// them back when it goes. The limit is lowered for as long, so that few are
// taken.
class DescriptorsTaken {
public:
	explicit DescriptorsTaken(int spare)
	{
		getrlimit(RLIMIT_NOFILE, &saved_);
		rlimit lower = saved_;
		lower.rlim_cur = static_cast<rlim_t>(open_descriptor_count() + 64);
		if (lower.rlim_cur < saved_.rlim_cur)
			setrlimit(RLIMIT_NOFILE, &lower);
		for (int fd; (fd = dup(STDERR_FILENO)) >= 0;)
			taken_.push_back(fd);
		for (int i = 0; i < spare && !taken_.empty(); ++i) {
			close(taken_.back());
			taken_.pop_back();
		}
	}
	~DescriptorsTaken()
	{
		for (int fd : taken_)
			close(fd);
		setrlimit(RLIMIT_NOFILE, &saved_);
	}

private:
	rlimit saved_{};
	std::vector<int> taken_;
};

// A process that has run out of descriptors (or nearly) gets a failed query
// with the proxy message and the system's reason, and goes on; with a few
// free the query answers. Catches a query that lets GLib end the process
// ("Creating pipes for GWakeup"), as making a main context of its own
// without a free descriptor does.
TEST_F(QueryTest, OutOfDescriptorsFailsTheQueryOnly)
{
	sim::ControlScript image;
	image.framerates = {{0, 30000}};
	ASSERT_TRUE(services_.set_image_control(image));
	// GLib's first query starts its threads, which need descriptors of their
	// own; that is not this test's concern.
	ASSERT_EQ(dbus_get_max_framerate(1), 30000);

	const std::string reason = g_strerror(EMFILE);
	for (int spare = 0; spare < 3; ++spare) {
		SCOPED_TRACE("spare descriptors: " + std::to_string(spare));
		int32_t framerate = -1;
		{
			DescriptorsTaken taken(spare);
			framerate = dbus_get_max_framerate(1);
		}
		EXPECT_EQ(framerate, 0);
		EXPECT_EQ(take_logs(), (std::vector<LogLine>{
			{LOG_ERR, "Failed to create IMAGE_CONTROL dbus proxy: " + reason}}));
	}
	{
		DescriptorsTaken taken(8);
		EXPECT_EQ(dbus_get_max_framerate(1), 30000);
	}
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

} // namespace
} // namespace mirvo::test
