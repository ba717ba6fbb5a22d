// SPDX-License-Identifier: MIT
// Bounded waits against the daemon stand-in stalling at scripted places:
// before a frame, in its header, in its payload, in aligned rows, before the
// open reply. Each wait ends by its time-out with the outcome the stall
// calls for (a frame, a time-out with the stream still usable, or a failed
// stream); after a time-out the frame asked for comes whole with the next
// call and no second request; nothing is left open.
#include "tests/support/case_name.h"
#include "tests/support/daemon_fixture.h"
#include "tests/support/io_shaping.h"
#include "mirvo.h"
#include "mirvo.hpp"
#include "tests/stream/pattern_frames.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <syslog.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace mirvo::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Longer than any test runs: a stall that only ends with the session.
constexpr milliseconds kForever = std::chrono::hours(1);
// Slack on top of a time-out for a loaded machine: a wait that takes longer
// has not been bounded by its time-out.
constexpr milliseconds kSlack{3000};

constexpr char kY800[] = "sdk_format=Y800";

struct FrameFree {
	void operator()(mirvo_frame *frame) const { mirvo_frame_free(frame); }
};
using FramePtr = std::unique_ptr<mirvo_frame, FrameFree>;

milliseconds since(Clock::time_point start)
{
	return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

class BoundedWait : public DaemonTest {
protected:
	void SetUp() override
	{
		DaemonTest::SetUp();
		descriptors_ = open_descriptor_count();
	}

	void TearDown() override
	{
		mirvo_close_stream(stream_);
		stream_ = nullptr;
		// Every session ends once the library's socket is closed, stalls
		// included; then no descriptor of either side is left. The count
		// may wait a moment for a descriptor another thread holds only
		// briefly (the undefined-behaviour sanitizer checks a virtual call
		// with a pipe of its own).
		if (daemon_->sessions_accepted() > 0)
			ended_sessions(daemon_->sessions_accepted());
		EXPECT_EQ(settled_descriptor_count(descriptors_), descriptors_);
		DaemonTest::TearDown();
	}

	// Serves frames of geometry `g`, stalling as given.
	void serve(const Geometry &g, std::vector<sim::Stall> stalls = {},
	           std::size_t hang_up_after = SIZE_MAX)
	{
		sim::SessionScript script;
		script.pull = sim::frames([g](uint32_t n) { return pattern_message(g, n); });
		script.delivery = sim::hang_up_after(hang_up_after, sim::stall_at(std::move(stalls)));
		daemon_->set_script(script);
	}

	mirvo_stream *open(const char *props)
	{
		stream_ = mirvo_open_stream(IMAGE_UNCOMPRESSED, props);
		EXPECT_NE(stream_, nullptr);
		return stream_;
	}

	// A timed frame call, with its time checked: no longer than the time-out
	// plus slack, and for a NULL result no shorter than the time-out unless
	// `early` allows it (a failure seen before the time-out ends the wait).
	FramePtr timed_frame(int timeout_ms, bool early = false)
	{
		Clock::time_point start = Clock::now();
		FramePtr frame(mirvo_get_frame_timeout(stream_, timeout_ms));
		milliseconds took = since(start);
		EXPECT_LT(took, milliseconds(timeout_ms) + kSlack) << "the wait was not bounded";
		if (!frame && !early && !mirvo_stream_failed(stream_)) {
			EXPECT_GE(took, milliseconds(timeout_ms)) << "timed out early";
		}
		return frame;
	}

	// A socket connected to the daemon stand-in by the test itself, as an
	// application connects one to adopt; -1 when it cannot be.
	int connect_to_daemon()
	{
		const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un address{};
		address.sun_family = AF_UNIX;
		std::strncpy(address.sun_path, daemon_->path().c_str(), sizeof(address.sun_path) - 1);
		if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0)
			return fd;
		if (fd >= 0)
			close(fd);
		return -1;
	}

	// What the daemon received in the (only) session, once it has ended.
	sim::SessionRecord session_record()
	{
		mirvo_close_stream(stream_);
		stream_ = nullptr;
		auto sessions = ended_sessions(1);
		return sessions.empty() ? sim::SessionRecord{} : sessions[0];
	}

	mirvo_stream *stream_ = nullptr;
	int descriptors_ = -1;
};

// ---------------------------------------------------------------------------
// The three outcomes, by where the daemon stalls and for how long. Catches a
// wait that is not bounded (a blocking receive inside the message), a stall
// before the frame taken for a failure or one inside it for a time-out, a
// second request after a time-out, a frame read twice or lost, and a failed
// stream that still waits.

enum class Outcome { kFrame, kTimedOut, kFailed };

struct StallCase {
	const char *name;
	const char *props;
	Geometry geometry;
	std::size_t offset;  // of the stall within the frame message
	int stall_ms;        // -1: until the session ends
	int timeout_ms;
	Outcome outcome;
	MIRVO_PRINT_AS_NAME(StallCase)
};

constexpr Geometry kPlain{1000, 3, 1000, 0};
constexpr Geometry kWhole{640, 48, 640, 640};
constexpr Geometry kRows{100, 10, 100, 112};
constexpr Geometry kManyRows{360, 640, 360, 368};     // blocks of 32 KiB or one
constexpr Geometry kManyBlocks{360, 3000, 360, 368};  // blocks taken as they come
constexpr Geometry kLongRows{600, 300, 600, 608};     // scatter receives or a block
constexpr Geometry kLongerRows{4100, 300, 4100, 4112};  // scatter receives

const StallCase kStallCases[] = {
	{"BeforeFramePast", "a=1", kPlain, 0, -1, 100, Outcome::kTimedOut},
	{"BeforeFrameWithin", "a=1", kPlain, 0, 50, 5000, Outcome::kFrame},
	{"BeforeAlignedFramePast", kY800, kRows, 0, -1, 100, Outcome::kTimedOut},
	{"InHeaderPast", "a=1", kPlain, 10, -1, 100, Outcome::kFailed},
	{"InHeaderWithin", "a=1", kPlain, 10, 50, 5000, Outcome::kFrame},
	{"InPlainPayloadPast", "a=1", kPlain, sim::payload_offset(500), -1, 100, Outcome::kFailed},
	{"InPlainPayloadWithin", "a=1", kPlain, sim::payload_offset(500), 50, 5000, Outcome::kFrame},
	{"InWholeAlignedPast", kY800, kWhole, sim::payload_offset(1000), -1, 100, Outcome::kFailed},
	{"InWholeAlignedWithin", kY800, kWhole, sim::payload_offset(1000), 50, 5000, Outcome::kFrame},
	{"InRowPast", kY800, kRows, sim::payload_offset(250), -1, 100, Outcome::kFailed},
	{"AtRowEndPast", kY800, kRows, sim::payload_offset(300), -1, 100, Outcome::kFailed},
	{"InRowWithin", kY800, kRows, sim::payload_offset(250), 50, 5000, Outcome::kFrame},
	{"InLaterBlockPast", kY800, kManyRows, sim::payload_offset(360 * 200 + 7), -1, 100,
	 Outcome::kFailed},
	{"InLaterBlockWithin", kY800, kManyRows, sim::payload_offset(360 * 200 + 7), 50, 5000,
	 Outcome::kFrame},
	{"InLaterLargeBlockPast", kY800, kManyBlocks, sim::payload_offset(360 * 2000 + 7), -1, 100,
	 Outcome::kFailed},
	{"InLaterLargeBlockWithin", kY800, kManyBlocks, sim::payload_offset(360 * 2000 + 7), 50, 5000,
	 Outcome::kFrame},
	{"InScatteredRowsPast", kY800, kLongRows, sim::payload_offset(600 * 290 + 7), -1, 100,
	 Outcome::kFailed},
	{"InScatteredRowsWithin", kY800, kLongRows, sim::payload_offset(600 * 290 + 7), 50, 5000,
	 Outcome::kFrame},
	{"InLongScatteredRowsPast", kY800, kLongerRows, sim::payload_offset(4100 * 290 + 7), -1, 100,
	 Outcome::kFailed},
	{"InLongScatteredRowsWithin", kY800, kLongerRows, sim::payload_offset(4100 * 290 + 7), 50, 5000,
	 Outcome::kFrame},
	{"NoWaitBeforeFrame", "a=1", kPlain, 0, -1, 0, Outcome::kTimedOut},
};

class Stalls : public BoundedWait, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stalls, OutcomeAndWhatFollows)
{
	const StallCase &c = GetParam();
	milliseconds length = c.stall_ms < 0 ? kForever : milliseconds(c.stall_ms);
	serve(c.geometry, {{0, c.offset, length}});
	ASSERT_NE(open(c.props), nullptr);

	// A stall inside the message: the message has begun before the wait
	// that the stall must outlast (a loaded machine may take longer than
	// the time-out to send the first bytes). The frame is asked for without
	// waiting, which leaves a message that has only begun alone.
	if (c.offset > 0) {
		EXPECT_EQ(timed_frame(0), nullptr);
		pollfd ready{mirvo_get_stream_fd(stream_), POLLIN, 0};
		ASSERT_EQ(poll(&ready, 1, 5000), 1) << "the message did not begin";
		ASSERT_EQ(mirvo_stream_failed(stream_), 0);
	}
	FramePtr frame = timed_frame(c.timeout_ms);
	switch (c.outcome) {
	case Outcome::kFrame:
		expect_pattern_frame(frame.get(), c.geometry, 0);
		EXPECT_EQ(mirvo_stream_failed(stream_), 0);
		expect_pattern_frame(timed_frame(5000).get(), c.geometry, 1);
		EXPECT_EQ(session_record().pulls, 2u);
		break;
	case Outcome::kTimedOut: {
		EXPECT_EQ(frame, nullptr);
		EXPECT_EQ(mirvo_stream_failed(stream_), 0);
		// Asking again, before the frame has begun: still a time-out, and
		// no second request.
		EXPECT_EQ(timed_frame(50), nullptr);
		EXPECT_EQ(mirvo_stream_failed(stream_), 0);
		sim::SessionRecord record = session_record();
		EXPECT_EQ(record.received.substr(record.received.find('\n') + 1), "PULL\nCLOSE\n");
		EXPECT_EQ(record.pulls, 1u);
		break;
	}
	case Outcome::kFailed: {
		EXPECT_EQ(frame, nullptr);
		EXPECT_EQ(mirvo_stream_failed(stream_), 1);
		// Every later frame call fails at once, sending nothing.
		Clock::time_point start = Clock::now();
		EXPECT_EQ(FramePtr(mirvo_get_frame_timeout(stream_, 10000)), nullptr);
		EXPECT_EQ(FramePtr(mirvo_get_frame_timeout(stream_, -1)), nullptr);
		EXPECT_EQ(FramePtr(mirvo_get_frame(stream_)), nullptr);
		EXPECT_EQ(FramePtr(read_frame(stream_)), nullptr);
		EXPECT_LT(since(start), kSlack);
		EXPECT_EQ(mirvo_stream_failed(stream_), 1);
		EXPECT_EQ(session_record().pulls, 1u);
		break;
	}
	}
	EXPECT_TRUE(take_logs().empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, Stalls, ::testing::ValuesIn(kStallCases), CaseName());

// After a time-out the frame asked for is the one the next call returns,
// whole, whichever frame call it is, and no second request is sent for it.
// Catches a second PULL (the daemon would answer it with a frame that then
// arrives one call late) or a frame call that ignores the outstanding one.

struct AfterTimeOutCase {
	const char *name;
	const char *props;
	Geometry geometry;
	bool blocking;  // the frame is taken with mirvo_get_frame()
	MIRVO_PRINT_AS_NAME(AfterTimeOutCase)
};

const AfterTimeOutCase kAfterTimeOutCases[] = {
	{"TimedPlain", "a=1", kPlain, false},
	{"TimedRows", kY800, kRows, false},
	{"BlockingPlain", "a=1", kPlain, true},
	{"BlockingRows", kY800, kRows, true},
};

class AfterTimeOut : public BoundedWait,
                     public ::testing::WithParamInterface<AfterTimeOutCase> {};

TEST_P(AfterTimeOut, NextCallTakesTheFrameAskedFor)
{
	const AfterTimeOutCase &c = GetParam();
	serve(c.geometry, {{0, 0, milliseconds(600)}});
	ASSERT_NE(open(c.props), nullptr);
	EXPECT_EQ(timed_frame(50), nullptr);
	ASSERT_EQ(mirvo_stream_failed(stream_), 0);
	FramePtr frame(c.blocking ? mirvo_get_frame(stream_) : mirvo_get_frame_timeout(stream_, 10000));
	expect_pattern_frame(frame.get(), c.geometry, 0);
	expect_pattern_frame(FramePtr(mirvo_get_frame(stream_)).get(), c.geometry, 1);
	sim::SessionRecord record = session_record();
	EXPECT_EQ(record.pulls, 2u);
	EXPECT_EQ(record.received.substr(record.received.find('\n') + 1), "PULL\nPULL\nCLOSE\n");
}

INSTANTIATE_TEST_SUITE_P(Frames, AfterTimeOut, ::testing::ValuesIn(kAfterTimeOutCases),
                         CaseName());

// ---------------------------------------------------------------------------

// The event-loop pattern: a request with no wait, readiness of the
// descriptor, then the frame with a bounded wait. Catches a T = 0 call that
// waits, a descriptor that never turns readable, or a second request.
TEST_F(BoundedWait, EventLoopPattern)
{
	serve(kRows, {{1, 0, milliseconds(100)}, {2, sim::payload_offset(150), milliseconds(50)}});
	ASSERT_NE(open(kY800), nullptr);
	const int fd = mirvo_get_stream_fd(stream_);
	for (uint32_t n = 0; n < 3; ++n) {
		SCOPED_TRACE("frame " + std::to_string(n));
		FramePtr frame = timed_frame(0);
		if (!frame) {
			ASSERT_EQ(mirvo_stream_failed(stream_), 0);
			pollfd ready{fd, POLLIN, 0};
			ASSERT_EQ(poll(&ready, 1, 5000), 1) << "the descriptor did not turn readable";
			frame = timed_frame(5000);
		}
		expect_pattern_frame(frame.get(), kRows, n);
	}
	EXPECT_EQ(session_record().pulls, 3u);
}

// Not waiting at all, a frame message that has only begun to arrive is left
// for a call that waits: a time-out, the stream usable, and the frame whole
// afterwards. Catches a T = 0 call that takes the start of a message and
// then fails the stream over the rest, which the daemon is still sending.
TEST_F(BoundedWait, NoWaitLeavesAMessageThatHasBegun)
{
	serve(kRows, {{0, sim::payload_offset(250), milliseconds(2000)}});
	ASSERT_NE(open(kY800), nullptr);
	EXPECT_EQ(timed_frame(0), nullptr);
	pollfd ready{mirvo_get_stream_fd(stream_), POLLIN, 0};
	ASSERT_EQ(poll(&ready, 1, 5000), 1);
	for (int i = 0; i < 3; ++i) {
		EXPECT_EQ(timed_frame(0), nullptr);
		EXPECT_EQ(mirvo_stream_failed(stream_), 0);
	}
	expect_pattern_frame(timed_frame(5000).get(), kRows, 0);
	EXPECT_EQ(session_record().pulls, 1u);
}

// A frame message that gives no frame (a Y800 header that does not fit the
// learnt rows) is dropped by a timed call, which asks for the next frame at
// once: NULL with the stream usable always leaves a request outstanding, so
// an event loop watching the descriptor is woken by the next frame.
TEST_F(BoundedWait, DroppedFrameAsksForTheNext)
{
	sim::SessionScript script;
	script.pull = sim::frames([](uint32_t n) {
		if (n == 1)
			return sim::frame_message({.size = 1200, .timestamp = 1001, .width = 100, .height = 10},
			                          std::string(1200, 'x'));
		return pattern_message(kRows, n);
	});
	daemon_->set_script(script);
	ASSERT_NE(open(kY800), nullptr);
	expect_pattern_frame(timed_frame(5000).get(), kRows, 0);
	EXPECT_EQ(timed_frame(5000, true), nullptr);
	EXPECT_EQ(mirvo_stream_failed(stream_), 0);
	pollfd ready{mirvo_get_stream_fd(stream_), POLLIN, 0};
	EXPECT_EQ(poll(&ready, 1, 5000), 1);
	expect_pattern_frame(timed_frame(5000).get(), kRows, 2);
	EXPECT_EQ(session_record().pulls, 3u);
}

// A daemon whose frame messages never give a frame: a first Y800 header
// that teaches a row length the later frames do not have, or headers that
// give no frame by themselves. After a few such messages in a row the
// stream reads failed, instead of NULL with the stream usable for ever (an
// application following the time-out pattern would call again without
// end). Catches a stream that never fails there, and one that fails at the
// first message that gives no frame.

struct UnfitCase {
	const char *name;
	const char *props;
	std::string (*message)(uint32_t n);
	bool first_frame;  // the first message gives a frame
	bool blocking;     // taken with mirvo_get_frame()
	MIRVO_PRINT_AS_NAME(UnfitCase)
};

std::string lying_first_header(uint32_t n)
{
	// One row of 6400 bytes first, then 100 rows of 64 bytes.
	if (n == 0)
		return sim::frame_message({.size = 6400, .timestamp = 1000, .width = 64, .height = 1},
		                          sim::y800_image(6400, 1, 0));
	return sim::frame_message({.size = 6400, .timestamp = 1000 + n, .width = 64, .height = 100},
	                          sim::y800_image(64, 100, n));
}

std::string empty_plain(uint32_t n)
{
	return sim::frame_message({.size = 0, .timestamp = 1000 + n, .width = 64, .height = 100}, "");
}

std::string no_rows(uint32_t n)
{
	return sim::frame_message({.size = 640, .timestamp = 1000 + n, .width = 64, .height = 0},
	                          std::string(640, 'r'));
}

const UnfitCase kUnfitCases[] = {
	{"LyingFirstHeader", kY800, lying_first_header, true, false},
	{"LyingFirstHeaderBlocking", kY800, lying_first_header, true, true},
	{"EmptyPlainFrames", "a=1", empty_plain, false, false},
	{"NoRows", kY800, no_rows, false, false},
};

class Unfit : public BoundedWait, public ::testing::WithParamInterface<UnfitCase> {};

TEST_P(Unfit, StreamFailsInsteadOfEndlessNulls)
{
	const UnfitCase &c = GetParam();
	sim::SessionScript script;
	script.pull = sim::frames(c.message);
	daemon_->set_script(script);
	ASSERT_NE(open(c.props), nullptr);
	auto next = [&] {
		return c.blocking ? FramePtr(mirvo_get_frame(stream_)) : timed_frame(5000, true);
	};
	if (c.first_frame) {
		EXPECT_NE(next(), nullptr);
	}
	int nulls = 0;
	while (!mirvo_stream_failed(stream_) && nulls < 20) {
		EXPECT_EQ(next(), nullptr);
		++nulls;
	}
	EXPECT_EQ(mirvo_stream_failed(stream_), 1);
	EXPECT_GT(nulls, 1) << "one message that gave no frame failed the stream";
	EXPECT_TRUE(take_logs().empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, Unfit, ::testing::ValuesIn(kUnfitCases), CaseName());

// A header announcing a large payload, then a flood that never lets the
// socket run dry, taken by a receiver slower than the sender (each receive
// takes 4 KiB after a pause of 2 ms): no receive ever waits, yet the call
// ends by its time-out with the stream failed, since the rest of the
// message has not arrived. Catches a deadline looked at only when a receive
// would wait, which keeps the call going for as long as the flood lasts
// (8 s here).

struct FloodCase {
	const char *name;
	const char *props;
	uint32_t height;  // 0: a payload that is read and dropped
	MIRVO_PRINT_AS_NAME(FloodCase)
};

const FloodCase kFloodCases[] = {
	{"PlainPayload", "a=1", 1},
	{"DroppedPayload", kY800, 0},
};

class Flood : public BoundedWait, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(Flood, EndsByTheTimeOut)
{
	const FloodCase &c = GetParam();
	constexpr uint32_t kPayload = 16u << 20;
	sim::SessionScript script;
	script.pull = [height = c.height](sim::Session &session, uint32_t) {
		const int fd = session.fd();
		const std::string header = sim::frame_message(
		    {.size = kPayload, .timestamp = 1, .width = kPayload, .height = height}, "");
		if (!sim::send_bytes(fd, header.data(), header.size()))
			return false;
		const std::string flood(64 * 1024, 'f');
		for (uint32_t sent = 0; sent < kPayload; sent += flood.size())
			if (!sim::send_bytes(fd, flood.data(), flood.size()))
				return false;
		return true;
	};
	daemon_->set_script(script);
	ASSERT_NE(open(c.props), nullptr);
	EXPECT_EQ(timed_frame(0), nullptr);
	pollfd ready{mirvo_get_stream_fd(stream_), POLLIN, 0};
	ASSERT_EQ(poll(&ready, 1, 5000), 1) << "the message did not begin";
	watch_fd(mirvo_get_stream_fd(stream_), 4096, std::chrono::milliseconds(2));
	EXPECT_EQ(timed_frame(200, true), nullptr);
	watch_fd(-1);
	EXPECT_EQ(mirvo_stream_failed(stream_), 1);
}

INSTANTIATE_TEST_SUITE_P(Frames, Flood, ::testing::ValuesIn(kFloodCases), CaseName());

// A daemon that hangs up while a timed call waits ends the wait at once as
// a failure, before the frame and inside it. Catches a hang-up taken for a
// time-out (the application would wait on a dead socket).
TEST_F(BoundedWait, DaemonHangsUpWhileWaitedOn)
{
	for (std::size_t cut : {std::size_t(0), sim::payload_offset(400)}) {
		SCOPED_TRACE("hang-up after " + std::to_string(cut) + " bytes");
		serve(kPlain, {{0, cut, milliseconds(200)}}, cut);
		ASSERT_NE(open("a=1"), nullptr);
		Clock::time_point start = Clock::now();
		EXPECT_EQ(timed_frame(20000, true), nullptr);
		EXPECT_LT(since(start), milliseconds(10000));
		EXPECT_EQ(mirvo_stream_failed(stream_), 1);
		mirvo_close_stream(stream_);
		stream_ = nullptr;
	}
}

// Calls that do not wait at all see a hang-up too, before the frame or
// after part of it, instead of taking it for a time-out again and again.
TEST_F(BoundedWait, NoWaitSeesAHangUp)
{
	for (std::size_t cut : {std::size_t(0), sim::payload_offset(400)}) {
		SCOPED_TRACE("hang-up after " + std::to_string(cut) + " bytes");
		serve(kPlain, {{0, cut, milliseconds(100)}}, cut);
		ASSERT_NE(open("a=1"), nullptr);
		Clock::time_point start = Clock::now();
		while (!mirvo_stream_failed(stream_) && since(start) < milliseconds(10000)) {
			EXPECT_EQ(timed_frame(0), nullptr);
			poll(nullptr, 0, 5);
		}
		EXPECT_EQ(mirvo_stream_failed(stream_), 1);
		mirvo_close_stream(stream_);
		stream_ = nullptr;
	}
}

// Signals during a wait do not shorten it, and do not fail it: the wait
// resumes with the time that is left. Catches an interrupted poll taken
// for a time-out or a failure.
TEST_F(BoundedWait, SignalsDuringTheWait)
{
	// The handler stays in place afterwards: a signal still on its way when
	// the timer stops must not end the program.
	struct sigaction action {};
	action.sa_handler = [](int) {};
	ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);  // no SA_RESTART
	itimerval every{{0, 2000}, {0, 2000}};
	ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);

	serve(kRows, {{0, 0, kForever}, {1, sim::payload_offset(250), milliseconds(200)}});
	ASSERT_NE(open(kY800), nullptr);
	EXPECT_EQ(timed_frame(300), nullptr);
	EXPECT_EQ(mirvo_stream_failed(stream_), 0);
	mirvo_close_stream(stream_);
	serve(kRows, {{0, 0, milliseconds(100)}, {0, sim::payload_offset(250), milliseconds(100)}});
	ASSERT_NE(open(kY800), nullptr);
	expect_pattern_frame(timed_frame(10000).get(), kRows, 0);
	// Inside a payload taken block by block as it arrives, waited for
	// without a limit and with one.
	mirvo_close_stream(stream_);
	const uint32_t stall_at = sim::payload_offset(360 * 2000 + 7);
	serve(kManyBlocks, {{0, stall_at, milliseconds(100)}, {1, stall_at, milliseconds(100)}});
	ASSERT_NE(open(kY800), nullptr);
	expect_pattern_frame(FramePtr(mirvo_get_frame(stream_)).get(), kManyBlocks, 0);
	expect_pattern_frame(timed_frame(10000).get(), kManyBlocks, 1);

	itimerval off{};
	setitimer(ITIMER_REAL, &off, nullptr);
}

// The bounded calls let the kernel bound their waits with the socket's
// receive time-out; the blocking calls that follow still wait without limit,
// and a bounded call with a longer time-out waits for all of it. Catches a
// time-out left on the socket from an earlier, shorter call.
TEST_F(BoundedWait, LaterCallsWaitTheirOwnTime)
{
	serve(kPlain, {{1, 0, milliseconds(400)}, {2, sim::payload_offset(500), milliseconds(400)},
	               {3, 0, milliseconds(400)}});
	ASSERT_NE(open("a=1"), nullptr);
	expect_pattern_frame(timed_frame(150).get(), kPlain, 0);
	expect_pattern_frame(FramePtr(mirvo_get_frame(stream_)).get(), kPlain, 1);
	EXPECT_EQ(timed_frame(0), nullptr);
	pollfd ready{mirvo_get_stream_fd(stream_), POLLIN, 0};
	ASSERT_EQ(poll(&ready, 1, 5000), 1);
	expect_pattern_frame(FramePtr(read_frame(stream_)).get(), kPlain, 2);
	EXPECT_EQ(timed_frame(100), nullptr);
	EXPECT_EQ(mirvo_stream_failed(stream_), 0);
	expect_pattern_frame(timed_frame(5000).get(), kPlain, 3);
	EXPECT_EQ(session_record().pulls, 4u);
}

// Every call without limit, whichever it is, waits as the blocking call
// does, however an earlier bounded call left the socket. Catches the
// receive time-out of the bounded call kept for the unlimited one, which
// then fails the stream when the daemon answers later than that time-out.

struct UnlimitedCase {
	const char *name;
	mirvo_frame *(*call)(mirvo_stream *);
	MIRVO_PRINT_AS_NAME(UnlimitedCase)
};

const UnlimitedCase kUnlimitedCases[] = {
	{"Blocking", [](mirvo_stream *s) { return mirvo_get_frame(s); }},
	{"TimeOutMinus1", [](mirvo_stream *s) { return mirvo_get_frame_timeout(s, -1); }},
	{"TimeOutMinus1000", [](mirvo_stream *s) { return mirvo_get_frame_timeout(s, -1000); }},
	{"FullNoCancel", [](mirvo_stream *s) { return mirvo_get_frame_full(s, -1, -1); }},
	{"CppNextFrame",
	 [](mirvo_stream *s) {
		 mirvo::Stream stream(s);
		 mirvo::FrameResult got = stream.next_frame(milliseconds(-1));
		 stream.release();
		 return got.frame.release();
	 }},
};

class UnlimitedAfterBounded : public BoundedWait,
                              public ::testing::WithParamInterface<UnlimitedCase> {};

TEST_P(UnlimitedAfterBounded, WaitsForTheLateFrame)
{
	serve(kPlain, {{1, 0, milliseconds(700)}});
	ASSERT_NE(open("a=1"), nullptr);
	expect_pattern_frame(timed_frame(300).get(), kPlain, 0);
	FramePtr late(GetParam().call(stream_));
	EXPECT_EQ(mirvo_stream_failed(stream_), 0);
	expect_pattern_frame(late.get(), kPlain, 1);
	EXPECT_EQ(session_record().pulls, 2u);
}

INSTANTIATE_TEST_SUITE_P(Frames, UnlimitedAfterBounded, ::testing::ValuesIn(kUnlimitedCases),
                         CaseName());

// A socket the application opened itself, with options of its own, is
// adopted: the library's calls wait as on a socket of its own. Catches the
// application's receive time-out or O_NONBLOCK taken for the library's:
// the frame that comes later than that time-out (or at all later) would be
// a failed stream.

struct AdoptedCase {
	const char *name;
	bool nonblocking;
	int receive_timeout_ms;  // 0: none
	int frame_timeout_ms;    // the frame call's; -2: mirvo_get_frame()
	MIRVO_PRINT_AS_NAME(AdoptedCase)
};

const AdoptedCase kAdoptedCases[] = {
	{"ReceiveTimeOutBlocking", false, 200, -2},
	{"ReceiveTimeOutNoLimit", false, 200, -1},
	{"ReceiveTimeOutBounded", false, 200, 5000},
	{"NonBlockingBlocking", true, 0, -2},
	{"NonBlockingBounded", true, 0, 5000},
};

class Adopted : public BoundedWait, public ::testing::WithParamInterface<AdoptedCase> {};

TEST_P(Adopted, SocketOptionsOfTheApplicationAreNotTheLibrarys)
{
	const AdoptedCase &c = GetParam();
	// Every frame, the first included, comes after a pause longer than the
	// application's receive time-out.
	serve(kPlain, {{0, 0, milliseconds(500)}, {0, sim::payload_offset(500), milliseconds(400)},
	               {1, 0, milliseconds(500)}});
	const int fd = connect_to_daemon();
	ASSERT_GE(fd, 0);
	ASSERT_EQ(send(fd, "OPEN video a=1\n", 15, MSG_NOSIGNAL), 15);
	char reply[16];
	ASSERT_EQ(recv(fd, reply, sizeof(reply), MSG_WAITALL), 16);
	if (c.receive_timeout_ms > 0) {
		timeval limit{0, c.receive_timeout_ms * 1000};
		ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)), 0);
	}
	if (c.nonblocking) {
		ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
	}
	stream_ = mirvo_get_open_stream(IMAGE_JPEG, "a=1", fd);
	ASSERT_NE(stream_, nullptr);

	for (uint32_t n = 0; n < 2; ++n) {
		SCOPED_TRACE("frame " + std::to_string(n));
		FramePtr frame = c.frame_timeout_ms == -2 ? FramePtr(mirvo_get_frame(stream_))
		                                          : timed_frame(c.frame_timeout_ms);
		EXPECT_EQ(mirvo_stream_failed(stream_), 0);
		expect_pattern_frame(frame.get(), kPlain, n);
	}
	EXPECT_EQ(session_record().pulls, 2u);
}

INSTANTIATE_TEST_SUITE_P(Stream, Adopted, ::testing::ValuesIn(kAdoptedCases), CaseName());

// ---------------------------------------------------------------------------
// Cancelling a frame wait through a descriptor of the caller's. Before the
// frame's message a cancel is a time-out (the stream usable, the request
// outstanding, and the frame comes with the next call); inside it, a
// failure; a frame that has all arrived is taken whatever the descriptor
// says; nothing is read from the descriptor. Catches a cancel that is not
// seen (the wait goes on), one taken for a failure before the message or
// for a time-out inside it, a second request, and a cancel that is used up.

enum class CancelAt { kNever, kBeforeCall, kDuringWait };

struct CancelCase {
	const char *name;
	std::size_t offset;  // of the stall within the first frame message
	int stall_ms;        // -1: until the session ends
	int timeout_ms;
	CancelAt cancel;
	bool message_begun;  // the call is made once the message has begun
	bool message_whole;  // ... once all of it has arrived
	Outcome outcome;
	MIRVO_PRINT_AS_NAME(CancelCase)
};

const CancelCase kCancelCases[] = {
	{"BeforeMessage", 0, 800, -1, CancelAt::kBeforeCall, false, false, Outcome::kTimedOut},
	{"BeforeMessageWithLimit", 0, 800, 20000, CancelAt::kBeforeCall, false, false,
	 Outcome::kTimedOut},
	{"BeforeMessageWhileWaiting", 0, 1500, -1, CancelAt::kDuringWait, false, false,
	 Outcome::kTimedOut},
	{"InsideMessage", sim::payload_offset(500), -1, -1, CancelAt::kBeforeCall, true, false,
	 Outcome::kFailed},
	{"InsideMessageWhileWaiting", sim::payload_offset(500), -1, 20000, CancelAt::kDuringWait, true, false,
	 Outcome::kFailed},
	{"NeverCancelled", sim::payload_offset(500), 100, -1, CancelAt::kNever, true, false, Outcome::kFrame},
	{"MessageAllThere", 0, 100, 5000, CancelAt::kBeforeCall, true, true, Outcome::kFrame},
};

class Cancels : public BoundedWait, public ::testing::WithParamInterface<CancelCase> {
protected:
	void SetUp() override
	{
		BoundedWait::SetUp();
		ASSERT_EQ(pipe2(cancel_, O_CLOEXEC), 0);
	}
	void TearDown() override
	{
		if (writer_.joinable())
			writer_.join();
		close(cancel_[0]);
		close(cancel_[1]);
		BoundedWait::TearDown();
	}
	void cancel() { EXPECT_EQ(write(cancel_[1], "x", 1), 1); }
	// Whether the cancel is still there, and takes it.
	bool take_cancel()
	{
		pollfd readable{cancel_[0], POLLIN, 0};
		if (poll(&readable, 1, 0) != 1)
			return false;
		char byte;
		return read(cancel_[0], &byte, 1) == 1;
	}

	int cancel_[2] = {-1, -1};
	std::thread writer_;
};

TEST_P(Cancels, OutcomeAndWhatFollows)
{
	const CancelCase &c = GetParam();
	const milliseconds length = c.stall_ms < 0 ? kForever : milliseconds(c.stall_ms);
	serve(kPlain, {{0, c.offset, length}});
	ASSERT_NE(open("a=1"), nullptr);
	if (c.message_begun) {
		EXPECT_EQ(timed_frame(0), nullptr);
		pollfd ready{mirvo_get_stream_fd(stream_), POLLIN, 0};
		ASSERT_EQ(poll(&ready, 1, 5000), 1) << "the message did not begin";
		if (c.message_whole) {
			// The whole message, sent in one piece, is there once it is readable.
			const int whole = int(sim::payload_offset(kPlain.row_bytes * kPlain.height));
			int queued = 0;
			for (int i = 0; i < 500 && queued < whole; ++i) {
				ioctl(mirvo_get_stream_fd(stream_), FIONREAD, &queued);
				poll(nullptr, 0, 10);
			}
		}
	}
	if (c.cancel == CancelAt::kBeforeCall)
		cancel();
	if (c.cancel == CancelAt::kDuringWait)
		writer_ = std::thread([this] {
			std::this_thread::sleep_for(milliseconds(100));
			cancel();
		});

	Clock::time_point start = Clock::now();
	FramePtr frame(mirvo_get_frame_full(stream_, c.timeout_ms, cancel_[0]));
	EXPECT_LT(since(start), kSlack) << "the cancel did not end the wait";
	if (writer_.joinable())
		writer_.join();
	EXPECT_EQ(take_cancel(), c.cancel != CancelAt::kNever) << "the cancel was read";

	switch (c.outcome) {
	case Outcome::kFrame:
		expect_pattern_frame(frame.get(), kPlain, 0);
		EXPECT_EQ(mirvo_stream_failed(stream_), 0);
		break;
	case Outcome::kTimedOut:
		EXPECT_EQ(frame, nullptr);
		EXPECT_EQ(mirvo_stream_failed(stream_), 0);
		// The request is outstanding: the frame asked for comes now, with
		// no second request.
		expect_pattern_frame(FramePtr(mirvo_get_frame_full(stream_, 10000, cancel_[0])).get(),
		                     kPlain, 0);
		EXPECT_EQ(session_record().pulls, 1u);
		break;
	case Outcome::kFailed:
		EXPECT_EQ(frame, nullptr);
		EXPECT_EQ(mirvo_stream_failed(stream_), 1);
		EXPECT_EQ(FramePtr(mirvo_get_frame_full(stream_, -1, -1)), nullptr);
		EXPECT_EQ(session_record().pulls, 1u);
		break;
	}
	EXPECT_TRUE(take_logs().empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, Cancels, ::testing::ValuesIn(kCancelCases), CaseName());

// A cancelling descriptor that cannot be waited on fails the stream, with
// nothing sent, instead of ending every wait at once as a cancel: the
// documented loop (call again while not failed) would spin for ever. -1 is
// the only "none". Catches a closed or bogus descriptor taken for a cancel
// and a value below -1 taken for none.

struct BadCancelCase {
	const char *name;
	int cancel_fd;  // kClosed: a descriptor just closed
	int timeout_ms;
	MIRVO_PRINT_AS_NAME(BadCancelCase)
};

constexpr int kClosed = -100;

const BadCancelCase kBadCancelCases[] = {
	{"Closed", kClosed, 100},
	{"ClosedNoLimit", kClosed, -1},
	{"NoSuchDescriptor", 1 << 20, 100},
	{"MinusTwo", -2, 100},
	{"MinusTwoNoLimit", -2, -1},
};

class BadCancel : public BoundedWait, public ::testing::WithParamInterface<BadCancelCase> {};

TEST_P(BadCancel, FailsTheStream)
{
	const BadCancelCase &c = GetParam();
	serve(kPlain);
	ASSERT_NE(open("a=1"), nullptr);
	// Closed once the stream is open, so that its number is no one's.
	int fd = c.cancel_fd;
	if (fd == kClosed) {
		fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
		::close(fd);
	}
	for (int call = 0; call < 2; ++call) {
		Clock::time_point start = Clock::now();
		EXPECT_EQ(FramePtr(mirvo_get_frame_full(stream_, c.timeout_ms, fd)), nullptr);
		EXPECT_LT(since(start), kSlack);
		EXPECT_EQ(mirvo_stream_failed(stream_), 1);
	}
	EXPECT_EQ(session_record().pulls, 0u);
}

INSTANTIATE_TEST_SUITE_P(Frames, BadCancel, ::testing::ValuesIn(kBadCancelCases), CaseName());

// A daemon that stops reading its socket and sends frames unasked: the
// frame requests fill the socket until no more fits. Every timed call still
// ends by its time-out (a request that cannot go out in time fails the
// stream), and closing neither waits for room for its command nor leaves the
// socket open. Catches a blocking send inside a bounded call or in close,
// which would hang here for good.
TEST_F(BoundedWait, DaemonThatStopsReading)
{
	sim::SessionScript script;
	script.delivery = [](sim::Session &session, std::string_view message, uint32_t) {
		while (sim::send_bytes(session.fd(), message.data(), message.size())) {
		}
		return false;
	};
	daemon_->set_script(script);
	ASSERT_NE(open("a=1"), nullptr);
	int frames = 0;
	for (int call = 0; call < 20000 && !mirvo_stream_failed(stream_); ++call) {
		FramePtr frame = timed_frame(100, true);
		frames += frame != nullptr;
	}
	EXPECT_EQ(mirvo_stream_failed(stream_), 1) << "the requests never filled the socket";
	EXPECT_GT(frames, 10);
	Clock::time_point start = Clock::now();
	mirvo_close_stream(stream_);
	stream_ = nullptr;
	EXPECT_LT(since(start), kSlack);
}

TEST(StreamFailed, NullAndBurstStreams)
{
	EXPECT_EQ(mirvo_stream_failed(nullptr), 1);
	EXPECT_EQ(mirvo_get_frame_timeout(nullptr, 0), nullptr);
	int pair[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
	mirvo_stream *stream = mirvo_get_open_stream(IMAGE_JPEG, "a=1", pair[0]);
	ASSERT_NE(stream, nullptr);
	EXPECT_EQ(mirvo_stream_failed(stream), 0);
	mirvo_close_stream(stream);
	close(pair[1]);
	// A burst length of 2 or more refuses every frame request: failed, and
	// nothing is sent.
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
	stream = mirvo_get_open_stream(IMAGE_JPEG, "sdk_burst-length=2", pair[0]);
	ASSERT_NE(stream, nullptr);
	EXPECT_EQ(mirvo_get_frame_timeout(stream, 0), nullptr);
	EXPECT_EQ(mirvo_stream_failed(stream), 1);
	char byte;
	EXPECT_EQ(recv(pair[1], &byte, 1, MSG_DONTWAIT), -1);
	mirvo_close_stream(stream);
	close(pair[1]);
}

// ---------------------------------------------------------------------------
// Opening with a time-out. Catches an open that waits for a reply that never
// comes, or leaves its socket open when it gives up.

struct OpenCase {
	const char *name;
	std::string reply;
	int delay_ms;      // before the reply
	bool listening;
	int timeout_ms;
	bool opens;
	MIRVO_PRINT_AS_NAME(OpenCase)
};

const OpenCase kOpenCases[] = {
	{"NeverReplies", "", 0, true, 100, false},
	{"RepliesInPart", "OK", 0, true, 100, false},
	{"ReplyPastTimeOut", sim::ok_reply(), 2000, true, 100, false},
	{"ReplyWithinTimeOut", sim::ok_reply(), 50, true, 5000, true},
	{"NoLimit", sim::ok_reply(), 50, true, -1, true},
	{"Refused", "NO thanks padded..", 0, true, 5000, false},
	{"NoDaemon", "", 0, false, 5000, false},
};

class OpenTimeOut : public BoundedWait, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTimeOut, GivesUpAfterTheTimeOut)
{
	const OpenCase &c = GetParam();
	sim::SessionScript script;
	script.open = sim::reply_after(milliseconds(c.delay_ms), c.reply);
	daemon_->set_script(script);
	if (!c.listening)
		sim::redirect_daemon_socket((dir_->path() + "/nobody-listens").c_str());

	Clock::time_point start = Clock::now();
	stream_ = mirvo_open_stream_timeout(IMAGE_JPEG, "a=1", c.timeout_ms);
	milliseconds took = since(start);
	EXPECT_EQ(stream_ != nullptr, c.opens);
	EXPECT_LT(took, milliseconds(c.timeout_ms < 0 ? 0 : c.timeout_ms) + kSlack);
	if (stream_) {
		EXPECT_EQ(mirvo_stream_failed(stream_), 0);
		FramePtr frame(mirvo_get_frame_timeout(stream_, 5000));
		EXPECT_EQ(mirvo_frame_size(frame.get()), 16u);
	}
	if (c.listening) {
		mirvo_close_stream(stream_);
		stream_ = nullptr;
		auto sessions = ended_sessions(1);
		ASSERT_EQ(sessions.size(), 1u);
		EXPECT_EQ(sessions[0].received.rfind("OPEN video videocodec=jpeg&a=1\n", 0), 0u);
	}
	EXPECT_TRUE(take_logs().empty());
}

INSTANTIATE_TEST_SUITE_P(Stream, OpenTimeOut, ::testing::ValuesIn(kOpenCases), CaseName());

} // namespace
} // namespace mirvo::test
