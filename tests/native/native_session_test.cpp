// SPDX-License-Identifier: MIT
// Native sessions through the shared library, against the camera driver
// stand-in: the nodes opened, the commands and records the driver receives,
// double buffering, time-outs, and what every failure gives back.
#include "sim/driver/camera_driver.h"
#include "peers/driver_abi.h"
#include "tests/support/case_name.h"
#include "tests/support/descriptor_count.h"
#include "mirvo.h"
#include "tests/support/service_calls.h"
#include "tests/support/native_fixture.h"
#include "tests/support/syslog_capture.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace mirvo::test {
namespace {

using sim::CameraCommand;
using sim::CameraFaults;
using sim::CameraMapping;
using sim::ServiceCall;

std::vector<unsigned long> command_codes()
{
	std::vector<unsigned long> codes;
	for (const CameraCommand &c : sim::camera_commands())
		codes.push_back(c.code);
	return codes;
}

uint32_t word_at(const std::vector<uint8_t> &block, std::size_t offset)
{
	uint32_t value = 0;
	std::memcpy(&value, block.data() + offset, sizeof(value));
	return value;
}

// Descriptors of this process that are camera nodes (the stand-in's nodes
// are timer descriptors) or the stand-in's memory files. Counted by kind,
// since the bus threads open and close descriptors of their own at any time.
int camera_descriptors()
{
	return static_cast<int>(descriptors_of_kind({"timerfd", "mirvo-sim-cam"}).size());
}

std::vector<int> camera_node_descriptors()
{
	return descriptors_of_kind({"timerfd"});
}

// Lines of this process's mappings that show a camera memory file.
int camera_maps_lines()
{
	std::ifstream maps("/proc/self/maps");
	int count = 0;
	for (std::string line; std::getline(maps, line);)
		if (line.find("mirvo-sim-cam") != std::string::npos)
			++count;
	return count;
}

bool image_is_frame(const void *image, std::size_t length, uint32_t sequence)
{
	const auto *bytes = static_cast<const uint8_t *>(image);
	for (std::size_t i = 0; i < length; ++i)
		if (bytes[i] != sim::image_pattern(sequence, i))
			return false;
	return true;
}

const std::vector<unsigned long> kOpenCommands = {
	driver::kCreateStream, driver::kNewRequest, driver::kNewImage,
	driver::kNewRequest, driver::kNewImage,
};

// One session on /dev/cam0. open() opens it and notes where the driver put
// its two slots; a session that a failed assertion left open is closed after
// the test, so that the failure does not show again as a node and mappings
// left behind.
class NativeSession : public NativeTest {
protected:
	void TearDown() override
	{
		if (native_)
			mirvo_close_native(native_);
		native_ = nullptr;
		NativeTest::TearDown();
	}

	// Opens a session of `width` x `height` pixels with mirvo_open_native().
	// Fails unless it opened with two request pages and two image buffers
	// mapped, in the order of set-up.
	::testing::AssertionResult open(uint32_t width = 100, uint32_t height = 60)
	{
		native_ = mirvo_open_native(width, height);
		if (!native_)
			return ::testing::AssertionFailure() << "the session did not open";
		maps_ = sim::camera_mappings();
		if (maps_.size() != 4)
			return ::testing::AssertionFailure() << maps_.size() << " mappings, not 4";
		for (int slot = 0; slot < 2; ++slot) {
			request_offset_[slot] = maps_[2 * slot].offset;
			image_[slot] = maps_[2 * slot + 1].address;
		}
		return ::testing::AssertionSuccess();
	}

	// mirvo_close_native()'s result; the session is gone either way.
	int close() { return mirvo_close_native(std::exchange(native_, nullptr)); }

	mirvo_native *native_ = nullptr;
	std::vector<CameraMapping> maps_;  // request page, image buffer, for slot 0 then 1
	uint32_t request_offset_[2] = {};
	void *image_[2] = {};
};

// ---------------------------------------------------------------------------
// Channel n opens node n - 1 paced by channel n's framerate. Catches the node
// counted from 1, or the framerate read for another channel.

TEST_F(NativeTest, Channel2OpensCam1WithItsFramerate)
{
	set_framerate(1, 25000);
	set_framerate(2, 30000);
	set_framerate(3, 15);
	mirvo_native *native = mirvo_open_native_channel(2, 100, 60);
	ASSERT_NE(native, nullptr);
	EXPECT_EQ(services_.take_calls(), std::vector<ServiceCall>{image_read("1")});
	EXPECT_EQ(sim::camera_opened_paths(), std::vector<std::string>{"/dev/cam1"});
	std::vector<uint8_t> setup = sim::camera_last_setup();
	ASSERT_EQ(setup.size(), 732u);
	EXPECT_EQ(word_at(setup, 632), 0u);
	EXPECT_EQ(word_at(setup, 636), 33333u);
	EXPECT_EQ(mirvo_close_native(native), 0);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

// A native open on a platform handle reads the framerate on the handle's
// connection, as mirvo_open_native_channel() reads it, and within the
// handle's time-out: with image control stalled, the session opens without a
// period once the time is up (its fallback cannot be made then). Channel 0 is
// refused as there. Catches an open that reads the framerate on a connection
// of its own, or one that waits for GLib's 25 s.
TEST_F(NativeTest, OpenOnAPlatformHandle)
{
	set_framerate(2, 30000);
	mirvo_platform *platform = mirvo_platform_new(300);
	ASSERT_NE(platform, nullptr);
	struct Open {
		bool stalled;
		uint32_t microseconds;
		std::vector<LogLine> logs;
	};
	const Open opens[] = {
		{false, 33333, {}},
		{true, 0, {{LOG_ERR, "Failed to create VIDEO_CONTROL dbus proxy: Timeout was reached"}}},
		{false, 33333, {}},
	};
	for (const Open &open : opens) {
		SCOPED_TRACE(open.stalled ? "stalled" : "answering");
		sim::ControlScript image;
		image.framerates = {{1, 30000}};
		image.fault.stall = open.stalled;
		ASSERT_TRUE(services_.set_image_control(image));
		mirvo_native *native = mirvo_platform_open_native(platform, 2, 100, 60);
		ASSERT_NE(native, nullptr);
		EXPECT_EQ(services_.take_calls(), std::vector<ServiceCall>{image_read("1")});
		std::vector<uint8_t> setup = sim::camera_last_setup();
		ASSERT_EQ(setup.size(), 732u);
		EXPECT_EQ(word_at(setup, 636), open.microseconds);
		EXPECT_EQ(mirvo_close_native(native), 0);
		EXPECT_EQ(take_logs(), open.logs);
	}
	EXPECT_EQ(mirvo_platform_open_native(platform, 0, 100, 60), nullptr);
	EXPECT_EQ(take_logs(), (std::vector<LogLine>{{LOG_ERR, "Unable to open channel below 1!"}}));
	mirvo_platform_free(platform);
}

// mirvo_open_native is channel 1 on /dev/cam0. Catches another node or the
// framerate of another channel.
TEST_F(NativeSession, OpenNativeIsChannel1OnCam0)
{
	set_framerate(1, 25000);
	set_framerate(2, 30000);
	ASSERT_TRUE(open());
	EXPECT_EQ(services_.take_calls(), std::vector<ServiceCall>{image_read("0")});
	EXPECT_EQ(sim::camera_opened_paths(), std::vector<std::string>{"/dev/cam0"});
	EXPECT_EQ(word_at(sim::camera_last_setup(), 636), 40000u);
	EXPECT_EQ(close(), 0);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

// ---------------------------------------------------------------------------
// Refused channels open nothing and say why. Catches channel 0 taken as node
// -1, and a long node name cut short so that another camera is opened
// ("/dev/cam1000" cut to "/dev/cam100").

struct RefusedChannelCase {
	const char *name;
	uint32_t channel;
	std::vector<LogLine> logs;
	MIRVO_PRINT_AS_NAME(RefusedChannelCase)
};

const RefusedChannelCase kRefusedChannels[] = {
	{"Channel0", 0, {{LOG_ERR, "Unable to open channel below 1!"}}},
	{"Channel1001PathTooLong", 1001, {{LOG_ERR, "Unable to open native device /dev/cam1000!"}}},
	{"Channel4000000000", 4000000000u,
	 {{LOG_ERR, "Unable to open native device /dev/cam-294967297!"}}},
};

class RefusedChannel : public NativeTest,
                       public ::testing::WithParamInterface<RefusedChannelCase> {};

TEST_P(RefusedChannel, NothingOpened)
{
	const RefusedChannelCase &c = GetParam();
	EXPECT_EQ(mirvo_open_native_channel(c.channel, 100, 60), nullptr);
	EXPECT_EQ(take_logs(), c.logs);
	EXPECT_EQ(services_.take_calls(), std::vector<ServiceCall>{});
	EXPECT_EQ(sim::camera_opened_paths(), std::vector<std::string>{});
	EXPECT_TRUE(sim::camera_commands().empty());
}

INSTANTIATE_TEST_SUITE_P(Native, RefusedChannel, ::testing::ValuesIn(kRefusedChannels),
                         mirvo::test::CaseName());

// The longest name that fits is still opened. Catches a limit one too tight.
TEST_F(NativeTest, Channel1000OpensCam999)
{
	mirvo_native *native = mirvo_open_native_channel(1000, 16, 16);
	ASSERT_NE(native, nullptr);
	EXPECT_EQ(sim::camera_opened_paths(), std::vector<std::string>{"/dev/cam999"});
	EXPECT_EQ(mirvo_close_native(native), 0);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

// ---------------------------------------------------------------------------
// A size whose buffer length does not fit 32 bits is refused before the
// framerate is asked for or the node opened. Catches a 32-bit length that wraps to a small buffer which the
// driver would fill past its end.

struct HugeSizeCase {
	const char *name;
	uint32_t width;
	uint32_t height;
	const char *message;
	MIRVO_PRINT_AS_NAME(HugeSizeCase)
};

const HugeSizeCase kHugeSizes[] = {
	{"ExactlyTwoToThe32", 65536, 32768, "Native image size 65536x32768 is too large!"},
	{"Square65536", 65536, 65536, "Native image size 65536x65536 is too large!"},
	{"WidthRoundingWraps", 0xFFFFFFF1u, 16, "Native image size 4294967281x16 is too large!"},
};

class HugeSize : public NativeTest, public ::testing::WithParamInterface<HugeSizeCase> {};

TEST_P(HugeSize, RefusedBeforeOpening)
{
	const HugeSizeCase &c = GetParam();
	EXPECT_EQ(mirvo_open_native_channel(1, c.width, c.height), nullptr);
	EXPECT_EQ(take_logs(), (std::vector<LogLine>{{LOG_ERR, c.message}}));
	EXPECT_EQ(mirvo_open_native(c.width, c.height), nullptr);
	EXPECT_EQ(take_logs(), (std::vector<LogLine>{{LOG_ERR, c.message}}));
	EXPECT_EQ(services_.take_calls(), std::vector<ServiceCall>{});
	EXPECT_EQ(sim::camera_opened_paths(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Native, HugeSize, ::testing::ValuesIn(kHugeSizes),
                         mirvo::test::CaseName());

// ---------------------------------------------------------------------------
// The setup block carries the size and the period split at one second, and
// nothing else. Catches the period in the wrong field, a missing split, or
// stray bytes.

struct SetupCase {
	const char *name;
	int32_t framerate;  // 0: neither service answers
	uint32_t seconds;
	uint32_t microseconds;
	MIRVO_PRINT_AS_NAME(SetupCase)
};

const SetupCase kSetupCases[] = {
	{"Rate30000", 30000, 0, 33333},
	{"Rate15", 15, 66, 666668},
	{"NoFramerate", 0, 0, 0},
};

class SetupBlock : public NativeTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(SetupBlock, Bytes)
{
	const SetupCase &c = GetParam();
	if (c.framerate != 0)
		set_framerate(1, c.framerate);
	mirvo_native *native = mirvo_open_native_channel(1, 100, 60);
	ASSERT_NE(native, nullptr);
	std::vector<ServiceCall> calls = {image_read("0")};
	if (c.framerate == 0)
		calls.push_back(video_read("1"));
	EXPECT_EQ(services_.take_calls(), calls);

	std::vector<uint8_t> expected(732u, 0);
	auto put = [&](std::size_t at, uint32_t v) { std::memcpy(&expected[at], &v, sizeof(v)); };
	put(0, 2);
	expected[4] = 1;
	put(16, 100);
	put(20, 60);
	put(632, c.seconds);
	put(636, c.microseconds);
	EXPECT_EQ(sim::camera_last_setup(), expected);
	EXPECT_EQ(mirvo_close_native(native), 0);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

INSTANTIATE_TEST_SUITE_P(Native, SetupBlock, ::testing::ValuesIn(kSetupCases),
                         mirvo::test::CaseName());

// ---------------------------------------------------------------------------
// A 100 x 60 session asks for and maps two request pages and two buffers of
// 112 x 64 x 2 bytes, at the offsets the driver handed out. Catches rounding
// only one side, a mapping at the wrong offset, or the wrong request argument.

TEST_F(NativeSession, Size100x60MapsTwoBuffersOf14336Bytes)
{
	ASSERT_TRUE(open());
	std::vector<CameraCommand> commands = sim::camera_commands();
	ASSERT_EQ(command_codes(), kOpenCommands);
	EXPECT_EQ(commands[1].argument, 2u);
	EXPECT_EQ(commands[2].argument, 14336u);
	EXPECT_EQ(commands[3].argument, 2u);
	EXPECT_EQ(commands[4].argument, 14336u);

	const bool is_image[] = {false, true, false, true};
	const std::size_t lengths[] = {4, 14336, 4, 14336};
	for (std::size_t i = 0; i < 4; ++i) {
		EXPECT_EQ(maps_[i].offset, static_cast<uint32_t>(commands[i + 1].result)) << i;
		EXPECT_EQ(maps_[i].image, is_image[i]) << i;
		EXPECT_EQ(maps_[i].length, lengths[i]) << i;
	}
	EXPECT_EQ(close(), 0);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

// ---------------------------------------------------------------------------
// Start queues slot 0; each image is the current slot's buffer, filled by the
// driver, and queues the other slot. Catches returning the buffer being
// filled, queueing the same slot twice, or a request page left unset (the
// stand-in refuses to queue it and the next wait times out).

TEST_F(NativeSession, DoubleBuffering)
{
	ASSERT_TRUE(open());

	EXPECT_EQ(mirvo_start_native(native_), 0);
	std::vector<CameraCommand> commands = sim::camera_commands();
	ASSERT_EQ(commands.size(), 6u);
	EXPECT_EQ(commands[5].code, driver::kQueueSlot);
	EXPECT_EQ(commands[5].argument, request_offset_[0]);
	EXPECT_EQ(commands[5].result, 0);

	for (uint32_t n = 0; n < 4; ++n) {
		int slot = n % 2;
		void *got = mirvo_get_image_native(native_);
		ASSERT_EQ(got, image_[slot]) << "image " << n;
		EXPECT_TRUE(image_is_frame(got, 14336, n)) << "image " << n;
		commands = sim::camera_commands();
		ASSERT_EQ(commands.size(), 7u + n);
		EXPECT_EQ(commands.back().code, driver::kQueueSlot);
		EXPECT_EQ(commands.back().argument, request_offset_[1 - slot]) << "image " << n;
		EXPECT_EQ(commands.back().result, 0) << "image " << n;
	}
	EXPECT_EQ(close(), 0);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

// The start and close results are the driver's and the system's. Catches a
// refusal reported as success.
TEST_F(NativeSession, StartAndCloseReportFailures)
{
	CameraFaults faults;
	faults.queue_fails = true;
	faults.close_fails = true;
	sim::camera_set_faults(faults);
	ASSERT_TRUE(open(16, 16));
	EXPECT_EQ(mirvo_start_native(native_), -EBUSY);
	EXPECT_EQ(close(), -EIO);
	EXPECT_EQ(sim::camera_open_nodes(), 0u);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});

	EXPECT_EQ(mirvo_start_native(nullptr), -EINVAL);
	EXPECT_EQ(mirvo_get_image_native(nullptr), nullptr);
	EXPECT_EQ(mirvo_close_native(nullptr), 0);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

// ---------------------------------------------------------------------------
// A driver that never signals gives NULL after the wait and changes nothing:
// once it signals, the same slot's buffer comes back. Catches a slot moved on
// by a time-out, or a queue command sent without an image.

TEST_F(NativeSession, NeverReadyTimesOutAndKeepsTheSlot)
{
	CameraFaults faults;
	faults.never_ready = true;
	sim::camera_set_faults(faults);
	ASSERT_TRUE(open());
	ASSERT_EQ(mirvo_start_native(native_), 0);

	EXPECT_EQ(mirvo_get_image_native(native_), nullptr);
	EXPECT_EQ(take_logs(), (std::vector<LogLine>{{LOG_ERR, "Encode timeout"}}));
	EXPECT_EQ(sim::camera_commands().size(), 6u);

	sim::camera_signal_ready();
	void *got = mirvo_get_image_native(native_);
	EXPECT_EQ(got, image_[0]);
	EXPECT_TRUE(image_is_frame(got, 14336, 0));
	std::vector<CameraCommand> commands = sim::camera_commands();
	ASSERT_EQ(commands.size(), 7u);
	EXPECT_EQ(commands.back().code, driver::kQueueSlot);
	EXPECT_EQ(commands.back().argument, request_offset_[1]);

	// The slot just queued never finishes either.
	EXPECT_EQ(mirvo_get_image_native(native_), nullptr);
	EXPECT_EQ(take_logs(), (std::vector<LogLine>{{LOG_ERR, "Encode timeout"}}));
	EXPECT_EQ(close(), 0);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

// A node whose poll() reports an error condition (POLLERR, no POLLIN) has
// filled nothing: every image call fails, logged, without handing out a
// buffer or queueing a slot. Catches an error condition taken for
// readiness, which hands out both buffers in turn, unfilled, at once.
TEST_F(NativeSession, ErrorOnTheNodeIsNoImage)
{
	ASSERT_TRUE(open());
	ASSERT_EQ(mirvo_start_native(native_), 0);
	sim::camera_signal_error();
	for (int call = 0; call < 3; ++call) {
		SCOPED_TRACE("call " + std::to_string(call));
		EXPECT_EQ(mirvo_get_image_native(native_), nullptr);
		EXPECT_EQ(take_logs(), (std::vector<LogLine>{{LOG_ERR, "Encode timeout"}}));
	}
	EXPECT_EQ(sim::camera_commands().size(), 6u) << "a slot was queued";
	EXPECT_EQ(close(), 0);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

// A driver that refuses to queue the next slot while running: the image
// already done still comes back, nothing is logged (the refusal is only
// remembered), and the session closes with nothing left behind. Catches a
// refused queue that fails the image already done, or a close that stops
// early on such a session.
TEST_F(NativeSession, RefusedQueueWhileRunning)
{
	ASSERT_TRUE(open());
	ASSERT_EQ(mirvo_start_native(native_), 0);
	CameraFaults faults;
	faults.queue_fails = true;
	sim::camera_set_faults(faults);

	void *got = mirvo_get_image_native(native_);
	EXPECT_EQ(got, image_[0]);
	EXPECT_TRUE(image_is_frame(got, 14336, 0));
	std::vector<CameraCommand> commands = sim::camera_commands();
	ASSERT_EQ(commands.size(), 7u);
	EXPECT_EQ(commands.back().code, driver::kQueueSlot);
	EXPECT_EQ(commands.back().argument, request_offset_[1]);
	EXPECT_EQ(commands.back().result, -1);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});

	EXPECT_EQ(close(), 0);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
	EXPECT_EQ(camera_descriptors(), 0);
	EXPECT_EQ(camera_maps_lines(), 0);
}

// After the driver refused to queue a slot, that slot's buffer still holds
// the image it held when it was last handed out, and the node may still read
// ready from the image before. The next call queues the slot again (for as
// long as its second lasts while the driver keeps refusing) and hands the
// buffer out only once it is filled anew. Catches the buffer handed out again
// at once with the image the application had two calls earlier, and a
// session that never gets an image again because nothing is queued.

bool node_readable()
{
	std::vector<int> nodes = camera_node_descriptors();
	if (nodes.size() != 1)
		return false;
	pollfd ready{nodes[0], POLLIN, 0};
	return poll(&ready, 1, 0) == 1;
}

struct RefusedQueueCase {
	const char *name;
	bool refused_through_next_call;  // the driver still refuses during the next call
	MIRVO_PRINT_AS_NAME(RefusedQueueCase)
};

const RefusedQueueCase kRefusedQueues[] = {
	{"OnceThenTaken", false},
	{"ForLongerThanACall", true},
};

class RefusedQueue : public NativeSession,
                     public ::testing::WithParamInterface<RefusedQueueCase> {};

TEST_P(RefusedQueue, NoImageHandedOutTwice)
{
	const RefusedQueueCase &c = GetParam();
	ASSERT_TRUE(open());
	ASSERT_EQ(mirvo_start_native(native_), 0);
	for (uint32_t n = 0; n < 2; ++n) {
		void *got = mirvo_get_image_native(native_);
		ASSERT_EQ(got, image_[n]);
		ASSERT_TRUE(image_is_frame(got, 14336, n));
	}

	// Image 2 is done; the driver refuses slot 1, which holds image 1.
	CameraFaults refusing_queue;
	refusing_queue.queue_fails = true;
	sim::camera_set_faults(refusing_queue);
	void *got = mirvo_get_image_native(native_);
	ASSERT_EQ(got, image_[0]);
	EXPECT_TRUE(image_is_frame(got, 14336, 2));
	ASSERT_EQ(sim::camera_commands().back().result, -1);
	EXPECT_FALSE(node_readable()) << "the node reads ready with no queued slot filled";
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});

	std::size_t seen = sim::camera_commands().size();
	if (c.refused_through_next_call) {
		EXPECT_EQ(mirvo_get_image_native(native_), nullptr);
		EXPECT_EQ(take_logs(), (std::vector<LogLine>{{LOG_ERR, "Encode timeout"}}));
		std::vector<CameraCommand> commands = sim::camera_commands();
		ASSERT_GT(commands.size(), seen) << "the refused slot was not offered again";
		for (std::size_t i = seen; i < commands.size(); ++i) {
			EXPECT_EQ(commands[i].code, driver::kQueueSlot) << i;
			EXPECT_EQ(commands[i].argument, request_offset_[1]) << i;
			EXPECT_EQ(commands[i].result, -1) << i;
		}
		seen = commands.size();
	}

	// Once the driver takes slot 1 again, images 3 and 4 come in turn.
	sim::camera_set_faults(CameraFaults{});
	got = mirvo_get_image_native(native_);
	ASSERT_EQ(got, image_[1]);
	EXPECT_TRUE(image_is_frame(got, 14336, 3)) << "image 1 handed out again";
	std::vector<CameraCommand> commands = sim::camera_commands();
	ASSERT_EQ(commands.size(), seen + 2);
	EXPECT_EQ(commands[seen].argument, request_offset_[1]);
	EXPECT_EQ(commands[seen].result, 0);
	EXPECT_EQ(commands[seen + 1].argument, request_offset_[0]);
	EXPECT_EQ(commands[seen + 1].result, 0);
	got = mirvo_get_image_native(native_);
	ASSERT_EQ(got, image_[0]);
	EXPECT_TRUE(image_is_frame(got, 14336, 4));
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
	EXPECT_EQ(close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Native, RefusedQueue, ::testing::ValuesIn(kRefusedQueues),
                         mirvo::test::CaseName());

// A refused start is offered again by the first image call, which then
// brings the first image. Catches a session whose refused start leaves
// nothing queued for good.
TEST_F(NativeSession, RefusedStartIsQueuedByTheFirstImage)
{
	ASSERT_TRUE(open());
	CameraFaults refusing_queue;
	refusing_queue.queue_fails = true;
	sim::camera_set_faults(refusing_queue);
	ASSERT_EQ(mirvo_start_native(native_), -EBUSY);
	sim::camera_set_faults(CameraFaults{});

	void *got = mirvo_get_image_native(native_);
	ASSERT_EQ(got, image_[0]);
	EXPECT_TRUE(image_is_frame(got, 14336, 0));
	std::vector<CameraCommand> commands = sim::camera_commands();
	ASSERT_EQ(commands.size(), 8u);
	EXPECT_EQ(commands[5].argument, request_offset_[0]);
	EXPECT_EQ(commands[5].result, -1);
	EXPECT_EQ(commands[6].argument, request_offset_[0]);
	EXPECT_EQ(commands[6].result, 0);
	EXPECT_EQ(commands[7].argument, request_offset_[1]);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
	EXPECT_EQ(close(), 0);
}

// Signals at a high rate on the waiting thread, from a timer of its own, for
// as long as it lives. SIGALRM is caught with a handler that only counts, and
// without SA_RESTART, as an application's timer signal would be.
class SignalStorm {
public:
	explicit SignalStorm(long interval_us)
	{
		struct sigaction action {};
		action.sa_handler = [](int) { ++caught_; };
		sigemptyset(&action.sa_mask);
		sigaction(SIGALRM, &action, &previous_);
		sigevent event{};
		event.sigev_notify = SIGEV_THREAD_ID;
		event.sigev_signo = SIGALRM;
		event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
		armed_ = timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
		itimerspec every{};
		every.it_interval.tv_nsec = interval_us * 1000;
		every.it_value = every.it_interval;
		armed_ = armed_ && timer_settime(timer_, 0, &every, nullptr) == 0;
	}
	~SignalStorm()
	{
		if (armed_)
			timer_delete(timer_);
		sigaction(SIGALRM, &previous_, nullptr);
	}
	bool armed() const { return armed_; }
	static int caught() { return caught_; }

private:
	static inline volatile sig_atomic_t caught_ = 0;
	struct sigaction previous_ {};
	timer_t timer_{};
	bool armed_ = false;
};

// A signal during the wait for the driver resumes the wait with the time that
// is left: with a slot done every 200 ms and a signal every millisecond, every
// image comes back and nothing is logged. Catches an interrupted wait taken
// for a time-out ("Encode timeout", NULL) or one that starts its second over
// at each signal (never timing out under a steady stream of signals).
TEST_F(NativeSession, SignalsDuringTheWaitAreNoTimeOut)
{
	sim::camera_set_frame_period_us(200000);
	ASSERT_TRUE(open(16, 16));
	ASSERT_EQ(mirvo_start_native(native_), 0);
	{
		SignalStorm storm(1000);
		ASSERT_TRUE(storm.armed());
		const int before = SignalStorm::caught();
		for (int n = 0; n < 5; ++n)
			EXPECT_NE(mirvo_get_image_native(native_), nullptr) << "image " << n;
		EXPECT_GT(SignalStorm::caught(), before);
		EXPECT_EQ(take_logs(), std::vector<LogLine>{});

		// A slot that never finishes still times out, once, after its
		// second.
		CameraFaults faults;
		faults.never_ready = true;
		sim::camera_set_faults(faults);
		EXPECT_NE(mirvo_get_image_native(native_), nullptr);
		const auto start = std::chrono::steady_clock::now();
		EXPECT_EQ(mirvo_get_image_native(native_), nullptr);
		EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
			<< "the wait starts over at every signal";
		EXPECT_EQ(take_logs(), (std::vector<LogLine>{{LOG_ERR, "Encode timeout"}}));
	}
	EXPECT_EQ(close(), 0);
}

// Without start nothing is queued, so nothing is ever ready. Catches a wait
// that returns a buffer the driver never filled.
TEST_F(NativeSession, ImageWithoutStartTimesOut)
{
	ASSERT_TRUE(open(16, 16));
	EXPECT_EQ(mirvo_get_image_native(native_), nullptr);
	EXPECT_EQ(take_logs(), (std::vector<LogLine>{{LOG_ERR, "Encode timeout"}}));
	EXPECT_EQ(close(), 0);
}

// ---------------------------------------------------------------------------
// The request pages are shared with the driver, which may write over the
// buffer length the library left there: close still unmaps exactly what was
// mapped. Catches an unmap with the length read back from the page, which
// leaves part of a buffer mapped (a leak) or fails (0), or unmaps beyond it
// (someone else's mapping).

struct RewrittenLength {
	const char *name;
	uint32_t length;  // what the driver writes over the buffer length
	MIRVO_PRINT_AS_NAME(RewrittenLength)
};

const RewrittenLength kRewrittenLengths[] = {
	{"Zero", 0},
	{"Half", 14336 / 2},
	{"Double", 14336 * 2},
};

class DriverRewritesLength : public NativeSession,
                             public ::testing::WithParamInterface<RewrittenLength> {};

TEST_P(DriverRewritesLength, CloseUnmapsWhatWasMapped)
{
	ASSERT_TRUE(open());
	ASSERT_EQ(mirvo_start_native(native_), 0);
	ASSERT_NE(mirvo_get_image_native(native_), nullptr);
	ASSERT_TRUE(sim::camera_write_requests(568, GetParam().length));

	EXPECT_EQ(close(), 0);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
	std::vector<CameraMapping> mapped = sim::camera_mappings();
	std::vector<CameraMapping> unmapped = sim::camera_unmappings();
	ASSERT_EQ(unmapped.size(), mapped.size());
	for (const CameraMapping &m : mapped) {
		auto it = std::find_if(unmapped.begin(), unmapped.end(),
		                       [&](const CameraMapping &u) { return u.address == m.address; });
		ASSERT_NE(it, unmapped.end()) << "offset " << m.offset;
		EXPECT_EQ(it->length, m.length) << "offset " << m.offset;
	}
	EXPECT_EQ(camera_maps_lines(), 0);
}

INSTANTIATE_TEST_SUITE_P(Native, DriverRewritesLength, ::testing::ValuesIn(kRewrittenLengths),
                         mirvo::test::CaseName());

// ---------------------------------------------------------------------------
// Close carries out every step and logs each one that fails, then closes the
// device. Catches a close that stops at the first failure (leaving the node
// open) or logs a failure once for both slots.

struct CloseCase {
	const char *name;
	CameraFaults faults;
	std::vector<LogLine> logs;
	int result = 0;  // of mirvo_close_native
	MIRVO_PRINT_AS_NAME(CloseCase)
};

CameraFaults close_faults(bool image_unmap, bool release, bool request_unmap, bool destroy,
                          bool close = false)
{
	CameraFaults f;
	f.image_unmap_fails = image_unmap;
	f.release_fails = release;
	f.request_unmap_fails = request_unmap;
	f.destroy_fails = destroy;
	f.close_fails = close;
	return f;
}

const LogLine kImageFreeFailed{LOG_ERR, "Unable to de-allocate native image!"};
const LogLine kRequestFreeFailed{LOG_ERR, "Unable to de-allocate native request!"};
const LogLine kDestroyFailed{LOG_ERR, "Unable to destroy vidstream object!"};

const CloseCase kCloseCases[] = {
	{"AllGood", close_faults(false, false, false, false), {}},
	{"ImageUnmapFails", close_faults(true, false, false, false),
	 {kImageFreeFailed, kImageFreeFailed}},
	{"ReleaseFails", close_faults(false, true, false, false), {kImageFreeFailed, kImageFreeFailed}},
	{"RequestUnmapFails", close_faults(false, false, true, false),
	 {kRequestFreeFailed, kRequestFreeFailed}},
	{"DestroyFails", close_faults(false, false, false, true), {kDestroyFailed}},
	// Closing the node is not logged: its failure is close's result.
	{"NodeCloseFails", close_faults(false, false, false, false, true), {}, -EIO},
	{"EverythingFails", close_faults(true, true, true, true, true),
	 {kImageFreeFailed, kImageFreeFailed, kRequestFreeFailed, kImageFreeFailed, kImageFreeFailed,
	  kRequestFreeFailed, kDestroyFailed},
	 -EIO},
};

class CloseSteps : public NativeSession, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseSteps, EveryStepThenDeviceClosed)
{
	const CloseCase &c = GetParam();
	ASSERT_TRUE(open());
	sim::camera_set_faults(c.faults);

	EXPECT_EQ(close(), c.result);
	EXPECT_EQ(take_logs(), c.logs);
	EXPECT_EQ(camera_descriptors(), 0);
	EXPECT_EQ(camera_maps_lines(), 0);
	std::vector<CameraCommand> commands = sim::camera_commands();
	ASSERT_EQ(commands.size(), 8u);
	EXPECT_EQ(commands[5].code, driver::kReleaseImage);
	EXPECT_EQ(commands[5].argument, maps_[1].offset);
	EXPECT_EQ(commands[6].code, driver::kReleaseImage);
	EXPECT_EQ(commands[6].argument, maps_[3].offset);
	EXPECT_EQ(commands[7].code, driver::kDestroyStream);
	EXPECT_EQ(sim::camera_open_nodes(), 0u);
	EXPECT_EQ(sim::camera_live_mappings(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Native, CloseSteps, ::testing::ValuesIn(kCloseCases),
                         mirvo::test::CaseName());

// ---------------------------------------------------------------------------
// A failed open gives back everything it acquired, in close's order, and
// leaves no descriptor and no mapping in the process. Catches a leaked node
// or memory file, a mapping left behind, or an image buffer not released.

struct FailedOpenCase {
	const char *name;
	CameraFaults faults;
	uint32_t width;
	std::vector<LogLine> logs;
	std::vector<unsigned long> commands;  // every command, in order
	MIRVO_PRINT_AS_NAME(FailedOpenCase)
};

CameraFaults open_faults(bool missing, bool create, unsigned request_map, unsigned image_map,
                         bool release = false)
{
	CameraFaults f;
	if (missing)
		f.missing_nodes = {0};
	f.create_fails = create;
	f.request_map_fails = request_map;
	f.image_map_fails = image_map;
	f.release_fails = release;
	return f;
}

// The n-th request page or image buffer command of the process is refused.
CameraFaults refusing(unsigned request, unsigned image)
{
	CameraFaults f;
	f.request_fails = request;
	f.image_fails = image;
	return f;
}

// `f`, and every step of giving back fails as well (the release command only
// where `f` says so).
CameraFaults failing_give_back(CameraFaults f)
{
	f.image_unmap_fails = true;
	f.request_unmap_fails = true;
	f.destroy_fails = true;
	f.close_fails = true;
	return f;
}

const LogLine kRequestMapFailed{LOG_ERR, "Unable to allocate native image request!"};
const LogLine kImageMapFailed{LOG_ERR, "Unable to allocate native image!"};
constexpr unsigned long kCreate = driver::kCreateStream;
constexpr unsigned long kRequest = driver::kNewRequest;
constexpr unsigned long kImage = driver::kNewImage;
constexpr unsigned long kRelease = driver::kReleaseImage;
constexpr unsigned long kDestroy = driver::kDestroyStream;

const FailedOpenCase kFailedOpens[] = {
	{"NodeMissing", open_faults(true, false, 0, 0), 100,
	 {{LOG_ERR, "Unable to open native device /dev/cam0!"}}, {}},
	{"CreateFails", open_faults(false, true, 0, 0), 100, {}, {kCreate}},
	{"FirstRequestMapFails", open_faults(false, false, 1, 0), 100, {kRequestMapFailed},
	 {kCreate, kRequest, kDestroy}},
	{"SecondRequestMapFails", open_faults(false, false, 2, 0), 100, {kRequestMapFailed},
	 {kCreate, kRequest, kImage, kRequest, kRelease, kDestroy}},
	{"FirstImageMapFails", open_faults(false, false, 0, 1), 100, {kImageMapFailed},
	 {kCreate, kRequest, kImage, kRelease, kDestroy}},
	{"SecondImageMapFails", open_faults(false, false, 0, 2), 100, {kImageMapFailed},
	 {kCreate, kRequest, kImage, kRequest, kImage, kRelease, kRelease, kDestroy}},
	{"ReleaseFailsToo", open_faults(false, false, 0, 2, true), 100,
	 {kImageMapFailed, kImageFreeFailed, kImageFreeFailed},
	 {kCreate, kRequest, kImage, kRequest, kImage, kRelease, kRelease, kDestroy}},
	// A zero width asks for an empty buffer, which the driver refuses: there
	// is then no buffer to give back.
	{"ZeroWidth", open_faults(false, false, 0, 0), 0, {kImageMapFailed},
	 {kCreate, kRequest, kImage, kDestroy}},
	// The driver refuses a request page or an image buffer: the offset it
	// gives (-1) fails the mapping, and a refused buffer is not released.
	{"FirstRequestRefused", refusing(1, 0), 100, {kRequestMapFailed},
	 {kCreate, kRequest, kDestroy}},
	{"SecondRequestRefused", refusing(2, 0), 100, {kRequestMapFailed},
	 {kCreate, kRequest, kImage, kRequest, kRelease, kDestroy}},
	{"FirstImageRefused", refusing(0, 1), 100, {kImageMapFailed},
	 {kCreate, kRequest, kImage, kDestroy}},
	{"SecondImageRefused", refusing(0, 2), 100, {kImageMapFailed},
	 {kCreate, kRequest, kImage, kRequest, kImage, kRelease, kDestroy}},
	// Giving back fails too: each failed step is logged and the rest done,
	// down to closing the node.
	{"CreateFailsAndNodeCloseFails", failing_give_back(open_faults(false, true, 0, 0)), 100, {},
	 {kCreate}},
	{"FirstRequestMapFailsAndDestroyFails", failing_give_back(open_faults(false, false, 1, 0)),
	 100, {kRequestMapFailed, kDestroyFailed}, {kCreate, kRequest, kDestroy}},
	{"SecondImageMapFailsAndEveryGiveBackFails",
	 failing_give_back(open_faults(false, false, 0, 2, true)), 100,
	 {kImageMapFailed, kImageFreeFailed, kImageFreeFailed, kRequestFreeFailed, kImageFreeFailed,
	  kRequestFreeFailed, kDestroyFailed},
	 {kCreate, kRequest, kImage, kRequest, kImage, kRelease, kRelease, kDestroy}},
};

class FailedOpen : public NativeTest, public ::testing::WithParamInterface<FailedOpenCase> {};

TEST_P(FailedOpen, LeavesNothingBehind)
{
	const FailedOpenCase &c = GetParam();
	sim::camera_set_faults(c.faults);
	ASSERT_EQ(camera_descriptors(), 0);
	EXPECT_EQ(mirvo_open_native(c.width, 60), nullptr);
	EXPECT_EQ(take_logs(), c.logs);
	EXPECT_EQ(command_codes(), c.commands);
	EXPECT_EQ(camera_descriptors(), 0);
	EXPECT_EQ(camera_maps_lines(), 0);
	EXPECT_EQ(sim::camera_open_nodes(), 0u);
	EXPECT_EQ(sim::camera_live_mappings(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Native, FailedOpen, ::testing::ValuesIn(kFailedOpens),
                         mirvo::test::CaseName());

// An open session shows its node and its mappings, and close takes them all
// away. Guards the checks above: they would pass trivially if the stand-in's
// memory files never showed in the process.
TEST_F(NativeSession, CloseLeavesNothingBehind)
{
	ASSERT_EQ(camera_descriptors(), 0);
	ASSERT_TRUE(open());
	// The node and the memory files of two request pages and two buffers.
	EXPECT_EQ(camera_descriptors(), 5);
	EXPECT_EQ(camera_maps_lines(), 4);
	EXPECT_EQ(close(), 0);
	EXPECT_EQ(camera_descriptors(), 0);
	EXPECT_EQ(camera_maps_lines(), 0);
}

// The device node is opened close-on-exec, so that a program the
// application starts does not inherit the camera. Catches an open() without
// O_CLOEXEC.
TEST_F(NativeSession, DeviceNodeIsCloseOnExec)
{
	ASSERT_TRUE(open(16, 16));
	std::vector<int> nodes = camera_node_descriptors();
	ASSERT_EQ(nodes.size(), 1u);
	int flags = fcntl(nodes[0], F_GETFD);
	ASSERT_NE(flags, -1);
	EXPECT_TRUE(flags & FD_CLOEXEC);
	EXPECT_EQ(close(), 0);
}

} // namespace
} // namespace mirvo::test
