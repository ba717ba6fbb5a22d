// SPDX-License-Identifier: MIT
// Memory that cannot be had, injected at each allocation in turn: a frame
// whose memory fails fails alone (its payload is read and dropped, so the
// next frame arrives whole), and opening a stream whose handle or properties
// cannot be allocated gives NULL with nothing left behind, instead of ending
// the program.
#include "tests/support/case_name.h"
#include "tests/support/daemon_fixture.h"
#include "tests/stream/failing_allocator.h"
#include "mirvo.h"
#include "tests/stream/pattern_frames.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace mirvo::test {
namespace {

struct FrameFree {
	void operator()(mirvo_frame *frame) const { mirvo_frame_free(frame); }
};
using FramePtr = std::unique_ptr<mirvo_frame, FrameFree>;

struct FrameCase {
	const char *name;
	const char *props;
	Geometry geometry;
	MIRVO_PRINT_AS_NAME(FrameCase)
};

constexpr char kY800[] = "sdk_format=Y800";

const FrameCase kFrameCases[] = {
	{"Plain", "a=1", {1000, 3, 1000, 0}},
	{"AlignedWhole", kY800, {640, 48, 640, 640}},
	{"RowPlaced", kY800, {100, 10, 100, 112}},
	{"RowPlacedManyRows", kY800, {360, 640, 360, 368}},
	{"RowPlacedManyBlocks", kY800, {360, 3000, 360, 368}},
	// Larger than the memory had at once: it grows as the payload arrives.
	{"PlainGrown", "a=1", {4100, 4100, 4100, 0}},
	{"RowPlacedGrown", kY800, {4100, 4100, 4100, 4112}},
};

class FrameMemory : public DaemonTest, public ::testing::WithParamInterface<FrameCase> {
protected:
	void SetUp() override
	{
		DaemonTest::SetUp();
		const FrameCase &c = GetParam();
		sim::SessionScript script;
		script.pull = sim::frames([g = c.geometry](uint32_t n) { return pattern_message(g, n); });
		daemon_->set_script(script);
		stream_ = mirvo_open_stream(IMAGE_UNCOMPRESSED, c.props);
		ASSERT_NE(stream_, nullptr);
		// A receive waiting for bytes that never come (the stream out of
		// step) gives up after a few seconds instead of hanging the test.
		timeval limit{5, 0};
		setsockopt(mirvo_get_stream_fd(stream_), SOL_SOCKET, SO_RCVTIMEO, &limit,
		           sizeof(limit));
	}

	void TearDown() override
	{
		mirvo_close_stream(stream_);
		DaemonTest::TearDown();
	}

	// The next frame must be frame `n` of the stream, whole.
	void expect_frame(const mirvo_frame *frame, uint32_t n)
	{
		expect_pattern_frame(frame, GetParam().geometry, n);
	}

	mirvo_stream *stream_ = nullptr;
};

// Each allocation a frame makes is failed in turn, until a frame needs no
// more than were failed: the frame with the failure is NULL and the frame
// after it is the next one, whole (or, where the memory was only room for
// the rows' tails while they are spread, the frame itself comes whole). Catches a payload left unread when its
// memory fails (the next header is read from the payload and the call
// waits or returns garbage), and any allocation whose failure ends the
// program or leaks.
TEST_P(FrameMemory, EachFailedAllocationFailsOnlyItsFrame)
{
	uint32_t n = 0;
	int failures = 0;
	for (int nth = 0;; ++nth) {
		SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
		ASSERT_LT(nth, 16) << "a frame keeps allocating";
		FramePtr frame;
		bool failed;
		{
			FailingAllocations fault({nth});
			frame.reset(mirvo_get_frame(stream_));
			failed = fault.failed();
		}
		if (!failed) {
			expect_frame(frame.get(), n);
			break;
		}
		// Memory the frame can do without (room for the rows' tails while
		// they are spread) costs only receives: the frame comes whole.
		if (frame) {
			expect_frame(frame.get(), n++);
			continue;
		}
		++failures;
		++n;
		FramePtr next(mirvo_get_frame(stream_));
		expect_frame(next.get(), n++);
	}
	EXPECT_GE(failures, 2) << "the record and the payload are allocated";
	EXPECT_TRUE(take_logs().empty());
}

// A header announcing more than can be allocated (on the camera, more than
// its 32-bit address space holds; here anything above half the payload
// fails) fails its frame, having read and dropped its whole payload; the
// next frame arrives whole.
TEST_P(FrameMemory, PayloadTooLargeToAllocate)
{
	const FrameCase &c = GetParam();
	FramePtr frame;
	{
		FailingAllocations fault({-1, std::size_t(c.geometry.row_bytes) * c.geometry.height / 2});
		frame.reset(mirvo_get_frame(stream_));
		EXPECT_TRUE(fault.failed());
	}
	EXPECT_EQ(frame, nullptr);
	FramePtr next(mirvo_get_frame(stream_));
	expect_frame(next.get(), 1);
	EXPECT_TRUE(take_logs().empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameMemory, ::testing::ValuesIn(kFrameCases), CaseName());

// A header that announces far more than the daemon sends, up to 4 GiB,
// commits memory only as the payload arrives: no allocation of more than
// 64 MiB is made for it, and the frame, stalled inside its message, fails
// the stream by the time-out. The same for a Y800 stream, with rows of a
// sane length and with one row of all of it. Catches the payload's memory
// had up front at the size the header gives.

struct AnnouncedCase {
	const char *name;
	const char *media_type;
	const char *props;
	uint32_t size;
	uint32_t width;
	uint32_t height;
	MIRVO_PRINT_AS_NAME(AnnouncedCase)
};

const AnnouncedCase kAnnouncedCases[] = {
	{"Plain", IMAGE_JPEG, "a=1", 0xfffffff0u, 640, 480},
	{"RowPlaced", IMAGE_UNCOMPRESSED, kY800, 65521u * 65535u, 65521, 65535},
	{"AlignedWhole", IMAGE_UNCOMPRESSED, kY800, 65520u * 65535u, 65520, 65535},
	{"OneRow", IMAGE_UNCOMPRESSED, kY800, 0xfffffff0u, 0xfffffff0u, 1},
};

class AnnouncedPayload : public DaemonTest,
                         public ::testing::WithParamInterface<AnnouncedCase> {};

TEST_P(AnnouncedPayload, MemoryFollowsWhatArrives)
{
	const AnnouncedCase &c = GetParam();
	sim::SessionScript script;
	script.pull = sim::frames([&c](uint32_t n) {
		return sim::frame_message(
		    {.size = c.size, .timestamp = n, .width = c.width, .height = c.height}, "");
	});
	daemon_->set_script(script);
	mirvo_stream *stream = mirvo_open_stream(c.media_type, c.props);
	ASSERT_NE(stream, nullptr);
	{
		FailingAllocations fault({-1, std::size_t(64) << 20});
		EXPECT_EQ(FramePtr(mirvo_get_frame_timeout(stream, 200)), nullptr);
		EXPECT_FALSE(fault.failed()) << "memory was had for the size announced";
	}
	EXPECT_EQ(mirvo_stream_failed(stream), 1);
	mirvo_close_stream(stream);
	EXPECT_TRUE(take_logs().empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, AnnouncedPayload, ::testing::ValuesIn(kAnnouncedCases),
                         CaseName());

// ---------------------------------------------------------------------------
// Opening allocates the handle and the rewritten properties. Each allocation
// an open makes, of any kind (GLib's, the C library's, operator new), is
// failed in turn: the open gives NULL and logs that memory ran out, no
// session is opened and no descriptor or memory is left (the sanitizers and
// valgrind see leaks). Catches an allocation whose failure ends the program
// (GLib's g_malloc() policy, or an exception reaching a noexcept function).

enum class Open { kBlocking, kTimeOut, kFull };

struct OpenMemoryCase {
	const char *name;
	const char *media_type;
	const char *props;
	Open open;
	MIRVO_PRINT_AS_NAME(OpenMemoryCase)
};

const OpenMemoryCase kOpenMemoryCases[] = {
	{"JpegPrefix", IMAGE_JPEG, "resolution=1920x1080&fps=30&compression=30&rotation=0",
	 Open::kBlocking},
	{"RawFormatRenamed", IMAGE_UNCOMPRESSED, "resolution=1920x1080&fps=30&sdk_format=Y800&a=1",
	 Open::kBlocking},
	{"WithTimeOut", IMAGE_UNCOMPRESSED, "sdk_format=Y800", Open::kTimeOut},
	{"Full", IMAGE_JPEG, "a=1", Open::kFull},
};

class OpenMemory : public DaemonTest, public ::testing::WithParamInterface<OpenMemoryCase> {};

TEST_P(OpenMemory, OpenStreamFailsCleanly)
{
	const OpenMemoryCase &c = GetParam();
	const int before = open_descriptor_count();
	const char *const name = c.open == Open::kBlocking ? "mirvo_open_stream"
	                         : c.open == Open::kTimeOut ? "mirvo_open_stream_timeout"
	                                                    : "mirvo_open_stream_full";
	int failures = 0;
	for (int nth = 0;; ++nth) {
		SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
		ASSERT_LT(nth, 16);
		mirvo_stream *stream;
		mirvo_open_result result{};
		bool failed;
		{
			FailingAllocations fault({nth});
			switch (c.open) {
			case Open::kBlocking:
				stream = mirvo_open_stream(c.media_type, c.props);
				break;
			case Open::kTimeOut:
				stream = mirvo_open_stream_timeout(c.media_type, c.props, 5000);
				break;
			case Open::kFull:
				stream = mirvo_open_stream_full(c.media_type, c.props, 5000, -1, &result);
				break;
			}
			failed = fault.failed();
		}
		if (!failed) {
			EXPECT_NE(stream, nullptr);
			mirvo_close_stream(stream);
			break;
		}
		++failures;
		EXPECT_EQ(stream, nullptr);
		EXPECT_EQ(take_logs(),
		          (std::vector<LogLine>{{LOG_ERR, std::string(name) + ": out of memory"}}));
		EXPECT_EQ(daemon_->sessions_accepted(), 0u);
		EXPECT_EQ(open_descriptor_count(), before);
		if (c.open == Open::kFull) {
			EXPECT_EQ(result.error, MIRVO_OPEN_NO_MEMORY);
			EXPECT_EQ(result.sys_errno, ENOMEM);
		}
	}
	EXPECT_GE(failures, 2) << "the handle and the properties are allocated";
	EXPECT_TRUE(take_logs().empty());
}

// The same through mirvo_get_open_stream: the caller's socket stays open
// with nothing sent on it.
TEST_P(OpenMemory, GetOpenStreamLeavesSocketUntouched)
{
	const OpenMemoryCase &c = GetParam();
	int pair[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
	int failures = 0;
	for (int nth = 0;; ++nth) {
		SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
		ASSERT_LT(nth, 16);
		mirvo_stream *stream;
		bool failed;
		{
			FailingAllocations fault({nth});
			stream = mirvo_get_open_stream(c.media_type, c.props, pair[0]);
			failed = fault.failed();
		}
		if (!failed) {
			ASSERT_NE(stream, nullptr);
			EXPECT_EQ(mirvo_get_stream_fd(stream), pair[0]);
			mirvo_close_stream(stream);
			break;
		}
		++failures;
		EXPECT_EQ(stream, nullptr);
		const LogLine logged{LOG_ERR, "mirvo_get_open_stream: out of memory"};
		EXPECT_EQ(take_logs(), (std::vector<LogLine>{logged}));
		char byte;
		EXPECT_EQ(recv(pair[1], &byte, 1, MSG_DONTWAIT), -1) << "something was sent";
	}
	EXPECT_GE(failures, 2);
	char received[16] = {};
	EXPECT_EQ(recv(pair[1], received, sizeof(received), MSG_DONTWAIT), 6);
	EXPECT_STREQ(received, "CLOSE\n");
	close(pair[1]);
}

INSTANTIATE_TEST_SUITE_P(Stream, OpenMemory, ::testing::ValuesIn(kOpenMemoryCases), CaseName());

} // namespace
} // namespace mirvo::test
