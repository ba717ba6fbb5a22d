// SPDX-License-Identifier: MIT
// The C++ interface over the C handles: owners close exactly once, moved-from
// objects are empty, and failures give empty objects instead of throwing.
#include "tests/support/daemon_fixture.h"
#include "mirvo.hpp"

#include <poll.h>
#include <syslog.h>

#include <chrono>
#include <type_traits>
#include <utility>

namespace mirvo::test {
namespace {

static_assert(!std::is_copy_constructible_v<mirvo::Stream>);
static_assert(!std::is_copy_constructible_v<mirvo::Frame>);
static_assert(std::is_nothrow_move_constructible_v<mirvo::Stream>);
static_assert(std::is_nothrow_move_assignable_v<mirvo::NativeSession>);

using CppInterface = DaemonTest;

// A moved stream is closed once, by its last owner; a frame outlives it.
// Catches a double close (two CLOSE commands) or a frame freed with its stream.
TEST_F(CppInterface, StreamAndFrameOwnership)
{
	mirvo::Frame frame;
	{
		mirvo::Stream first = mirvo::Stream::open(IMAGE_JPEG, "a=1");
		ASSERT_TRUE(first);
		mirvo::Stream second = std::move(first);
		EXPECT_FALSE(first);
		ASSERT_TRUE(second);
		frame = second.next_frame();
	}
	auto sessions = ended_sessions(1);
	ASSERT_EQ(sessions.size(), 1u);
	EXPECT_EQ(sessions[0].received, "OPEN video videocodec=jpeg&a=1\nPULL\nCLOSE\n");

	ASSERT_TRUE(frame);
	EXPECT_EQ(frame.size(), 16u);
	EXPECT_EQ(frame.width(), 16u);
	EXPECT_EQ(frame.stride(), 0u);
	EXPECT_EQ(frame.data()[0], 0);
}

// Failures are empty objects whose accessors answer like the C functions.
TEST_F(CppInterface, FailuresAreEmptyObjects)
{
	mirvo::Stream refused = mirvo::Stream::open("image/png", "");
	EXPECT_FALSE(refused);
	EXPECT_EQ(refused.fd(), -1);
	mirvo::Frame none = refused.next_frame();
	EXPECT_FALSE(none);
	EXPECT_EQ(none.size(), 0u);
	EXPECT_EQ(none.data(), nullptr);
	mirvo::NativeSession native = mirvo::NativeSession::open(0, 64, 64);
	EXPECT_FALSE(native);
	EXPECT_EQ(native.close(), 0);
	EXPECT_EQ(take_logs(), (std::vector<LogLine>{{LOG_WARNING, "Invalid media type!"},
	                                             {LOG_ERR, "Unable to open channel below 1!"}}));
}

// next_frame with a time-out tells a frame, a time-out and a failure apart,
// and the frame after a time-out is the one asked for. Catches a time-out
// reported as a failure (or the reverse), or a frame lost in between.
TEST_F(CppInterface, TimedFramesTellTheOutcomes)
{
	using std::chrono::milliseconds;
	sim::SessionScript script;
	script.delivery = sim::stall_at({{0, 0, milliseconds(300)}, {2, 10, std::chrono::hours(1)}});
	daemon_->set_script(script);
	mirvo::Stream stream = mirvo::Stream::open(IMAGE_JPEG, "a=1", milliseconds(5000));
	ASSERT_TRUE(stream);
	EXPECT_FALSE(stream.failed());

	mirvo::FrameResult result = stream.next_frame(milliseconds(0));
	EXPECT_EQ(result.status, mirvo::FrameStatus::kTimedOut);
	EXPECT_FALSE(result);
	EXPECT_FALSE(result.frame);
	result = stream.next_frame(milliseconds(5000));
	ASSERT_EQ(result.status, mirvo::FrameStatus::kFrame);
	ASSERT_TRUE(result);
	EXPECT_EQ(result.frame.timestamp(), 0u);
	result = stream.next_frame(milliseconds(-1));
	ASSERT_EQ(result.status, mirvo::FrameStatus::kFrame);
	EXPECT_EQ(result.frame.timestamp(), 1u);
	// A stall inside the third frame's header, past the time-out, once the
	// header has begun to arrive.
	EXPECT_EQ(stream.next_frame(milliseconds(0)).status, mirvo::FrameStatus::kTimedOut);
	pollfd ready{stream.fd(), POLLIN, 0};
	ASSERT_EQ(poll(&ready, 1, 5000), 1);
	result = stream.next_frame(milliseconds(100));
	EXPECT_EQ(result.status, mirvo::FrameStatus::kFailed);
	EXPECT_TRUE(stream.failed());
	EXPECT_EQ(stream.next_frame(milliseconds(5000)).status, mirvo::FrameStatus::kFailed);

	mirvo::Stream none;
	EXPECT_TRUE(none.failed());
	EXPECT_EQ(none.next_frame(milliseconds(10)).status, mirvo::FrameStatus::kFailed);
}

// An open with a time-out gives up on a daemon that never replies, as an
// empty Stream.
TEST_F(CppInterface, OpenWithTimeOutGivesUp)
{
	sim::SessionScript script;
	script.open = sim::reply("");
	daemon_->set_script(script);
	mirvo::Stream stream = mirvo::Stream::open(IMAGE_JPEG, "a=1", std::chrono::milliseconds(100));
	EXPECT_FALSE(stream);
	EXPECT_TRUE(take_logs().empty());
}

} // namespace
} // namespace mirvo::test
