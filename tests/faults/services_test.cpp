// SPDX-License-Identifier: MIT
// Platform services that go away between two calls and come back: the stream
// cache, image control and video control giving up their bus names, or the
// services' whole connection to the bus closing. The next call fails with its
// documented result and messages, nothing is kept from one call to the next,
// and once a service is back the calls work again.
#include "sim/driver/camera_driver.h"
#include "tests/support/case_name.h"
#include "mirvo.h"
#include "tests/support/native_fixture.h"
#include "tests/support/syslog_capture.h"

#include <syslog.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mirvo::test {
namespace {

using sim::CacheScript;
using sim::ControlScript;

constexpr int32_t kImageRate = 30000;  // a period of 33333 us
constexpr int32_t kVideoRate = 25000;  // a period of 40000 us

const std::vector<LogLine> kCacheGone = {
	{LOG_ERR, "Caught remote error getting streams: org.freedesktop.DBus.Error.ServiceUnknown"},
	{LOG_WARNING, "Failed to get streams"}};

class ServicesGone : public NativeTest {
protected:
	void SetUp() override
	{
		NativeTest::SetUp();
		ASSERT_TRUE(services_.set_cache(cache(true)));
		ASSERT_TRUE(services_.set_image_control(image_control(true)));
		ASSERT_TRUE(services_.set_video_control(video_control(true)));
	}

	static CacheScript cache(bool present)
	{
		CacheScript script;
		script.present = present;
		script.streams = {"image/jpeg resolution=640x480", "video/x-h264"};
		return script;
	}

	// Channel 1's framerate, from each service.
	static ControlScript image_control(bool present)
	{
		ControlScript script;
		script.present = present;
		script.framerates = {{0, kImageRate}};
		return script;
	}

	static ControlScript video_control(bool present)
	{
		ControlScript script;
		script.present = present;
		script.framerates = {{1, kVideoRate}};
		return script;
	}

	// The stream list holds the cache's two entries.
	static void expect_stream_list()
	{
		mirvo_stream_info **list = mirvo_stream_info_get();
		ASSERT_NE(list, nullptr);
		EXPECT_STREQ(mirvo_stream_info_type(list[0]), "image/jpeg");
		EXPECT_STREQ(mirvo_stream_info_props(list[0]), "resolution=640x480");
		EXPECT_STREQ(mirvo_stream_info_type(list[1]), "video/x-h264");
		EXPECT_EQ(mirvo_stream_info_props(list[1]), nullptr);
		EXPECT_EQ(list[2], nullptr);
		mirvo_stream_info_free(list);
	}

	// Opens a native session and returns the microseconds of the frame
	// period it gave the driver; the session is closed again.
	static uint32_t native_period()
	{
		mirvo_native *native = mirvo_open_native(16, 16);
		EXPECT_NE(native, nullptr);
		uint32_t microseconds = 0;
		std::vector<uint8_t> setup = sim::camera_last_setup();
		if (setup.size() == 732u)
			std::memcpy(&microseconds, setup.data() + 636, sizeof(microseconds));
		EXPECT_EQ(mirvo_close_native(native), 0);
		return microseconds;
	}
};

// ---------------------------------------------------------------------------
// Every service leaves the bus between two calls, then comes back, twice
// over: by giving up its bus name, or with the services' connection closed
// (as when their process ends). Gone, the stream list is NULL with the
// remote error's name, the framerate 0 without a message, and a native
// session opens with a period of 0. Catches a proxy or connection kept from
// an earlier call (a stale answer, or failures that go on after the service
// is back), a crash on the error, and a wrong or missing message.

struct GoneCase {
	const char *name;
	bool connection_closed;  // else the bus names are given up
	MIRVO_PRINT_AS_NAME(GoneCase)
};

const GoneCase kGoneCases[] = {
	{"NamesReleased", false},
	{"ConnectionClosed", true},
};

class EveryService : public ServicesGone, public ::testing::WithParamInterface<GoneCase> {
protected:
	void go_away()
	{
		if (GetParam().connection_closed) {
			services_.stop();
			return;
		}
		ASSERT_TRUE(services_.set_cache(cache(false)));
		ASSERT_TRUE(services_.set_image_control(image_control(false)));
		ASSERT_TRUE(services_.set_video_control(video_control(false)));
	}

	void come_back()
	{
		if (GetParam().connection_closed) {
			std::string error;
			ASSERT_TRUE(services_.start(SystemBus::address(), &error)) << error;
			return;
		}
		ASSERT_TRUE(services_.set_cache(cache(true)));
		ASSERT_TRUE(services_.set_image_control(image_control(true)));
		ASSERT_TRUE(services_.set_video_control(video_control(true)));
	}
};

TEST_P(EveryService, GoneBetweenCallsThenBack)
{
	for (int round = 0; round < 2; ++round) {
		SCOPED_TRACE("round " + std::to_string(round));
		expect_stream_list();
		EXPECT_EQ(dbus_get_max_framerate(1), kImageRate);
		EXPECT_EQ(native_period(), 33333u);
		EXPECT_EQ(take_logs(), std::vector<LogLine>{});

		go_away();
		EXPECT_EQ(mirvo_stream_info_get(), nullptr);
		EXPECT_EQ(take_logs(), kCacheGone);
		EXPECT_EQ(dbus_cache_get_streams(), nullptr);
		EXPECT_EQ(take_logs(), kCacheGone);
		EXPECT_EQ(dbus_get_max_framerate(1), 0);
		EXPECT_EQ(native_period(), 0u);
		EXPECT_EQ(take_logs(), std::vector<LogLine>{});

		come_back();
	}
	expect_stream_list();
	EXPECT_EQ(dbus_get_max_framerate(1), kImageRate);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

INSTANTIATE_TEST_SUITE_P(Faults, EveryService, ::testing::ValuesIn(kGoneCases), CaseName());

// ---------------------------------------------------------------------------
// Image control and video control come and go one at a time: each read asks
// whichever is there, in order, without a message. Catches the fallback
// skipped after image control has gone once, or image control not asked
// again once it is back.

TEST_F(ServicesGone, FramerateFollowsWhicheverServiceIsThere)
{
	struct Step {
		bool image;
		bool video;
		int32_t framerate;
		uint32_t period;
	};
	const Step steps[] = {
		{true, true, kImageRate, 33333},  {false, true, kVideoRate, 40000},
		{false, false, 0, 0},             {true, false, kImageRate, 33333},
		{false, true, kVideoRate, 40000}, {true, true, kImageRate, 33333},
	};
	for (const Step &step : steps) {
		SCOPED_TRACE(std::string("image control ") + (step.image ? "there" : "gone") +
		             ", video control " + (step.video ? "there" : "gone"));
		ASSERT_TRUE(services_.set_image_control(image_control(step.image)));
		ASSERT_TRUE(services_.set_video_control(video_control(step.video)));
		EXPECT_EQ(dbus_get_max_framerate(1), step.framerate);
		EXPECT_EQ(native_period(), step.period);
		EXPECT_EQ(take_logs(), std::vector<LogLine>{});
	}
}

// A native session needs the services only while it opens: with every
// service gone it still delivers images and closes. Catches a session that
// asks the bus again after opening.
TEST_F(ServicesGone, OpenSessionOutlivesTheServices)
{
	mirvo_native *native = mirvo_open_native(16, 16);
	ASSERT_NE(native, nullptr);
	services_.stop();
	EXPECT_EQ(mirvo_start_native(native), 0);
	EXPECT_NE(mirvo_get_image_native(native), nullptr);
	EXPECT_NE(mirvo_get_image_native(native), nullptr);
	EXPECT_EQ(mirvo_close_native(native), 0);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

} // namespace
} // namespace mirvo::test
