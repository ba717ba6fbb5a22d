// SPDX-License-Identifier: MIT
// The daemon hanging up at every byte offset of a session: during the open
// reply, and during each frame message (its header, a plain payload, the rows
// of an aligned frame received row by row or in one piece). Whatever the
// offset, the library gives its failure result, keeps every whole frame
// before the cut, hangs nowhere, leaks nothing, leaves no descriptor open,
// never raises SIGPIPE, and the stream still closes.
#include "tests/support/case_name.h"
#include "tests/support/daemon_fixture.h"
#include "mirvo.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mirvo::test {
namespace {

class Disconnect : public DaemonTest {
protected:
	// SIGPIPE keeps its default action, which ends the program: a send that
	// raised it would fail the test by killing it.
	void SetUp() override
	{
		DaemonTest::SetUp();
		struct sigaction action {};
		action.sa_handler = SIG_DFL;
		sigaction(SIGPIPE, &action, &saved_sigpipe_);
	}

	void TearDown() override
	{
		sigaction(SIGPIPE, &saved_sigpipe_, nullptr);
		DaemonTest::TearDown();
	}

	// A receive that waits for bytes the daemon never sends gives up after a
	// few seconds, so that such a hang fails the test instead of stalling it.
	static void limit_receives(mirvo_stream *stream)
	{
		timeval limit{5, 0};
		setsockopt(mirvo_get_stream_fd(stream), SOL_SOCKET, SO_RCVTIMEO, &limit,
		           sizeof(limit));
	}

	// Waits until the daemon has seen `count` sessions end, so that its side
	// of the connection is closed too.
	void wait_ended(std::size_t count)
	{
		ASSERT_TRUE(daemon_->wait_sessions(count)) << "session " << count << " did not end";
	}

private:
	struct sigaction saved_sigpipe_ {};
};

// ---------------------------------------------------------------------------
// The open reply cut after 0 to 15 bytes refuses the session and closes its
// socket; all 16 bytes open it, and the stream then fails its frame and
// closes. Catches a short reply taken as an acceptance, or the socket of a
// refused session left open.

TEST_F(Disconnect, DuringTheOpenReply)
{
	const std::string reply = sim::ok_reply();
	for (std::size_t sent = 0; sent <= reply.size(); ++sent) {
		SCOPED_TRACE("open reply cut after " + std::to_string(sent) + " bytes");
		sim::SessionScript script;
		script.open = sim::reply_then_hang_up(reply.substr(0, sent));
		daemon_->set_script(script);
		const int before = open_descriptor_count();

		mirvo_stream *stream = mirvo_open_stream(IMAGE_JPEG, "a=1");
		if (sent < reply.size()) {
			EXPECT_EQ(stream, nullptr);
		} else {
			ASSERT_NE(stream, nullptr);
			limit_receives(stream);
			wait_ended(sent + 1);
			EXPECT_EQ(mirvo_get_frame(stream), nullptr);
		}
		mirvo_close_stream(stream);
		wait_ended(sent + 1);
		EXPECT_EQ(open_descriptor_count(), before);
	}
	EXPECT_TRUE(take_logs().empty());
}

// ---------------------------------------------------------------------------
// Two frame messages, the daemon hanging up after every possible number of
// their bytes (0 up to all of them). Each frame sent whole comes back whole;
// the frame that is cut, and every request after it, gives NULL. Catches a
// cut payload handed out as a frame (with bytes the daemon never sent), a
// leaked payload or record, a receive that waits for ever at end of file, a
// request that raises SIGPIPE on the closed socket, and a descriptor left
// open.

struct SentFrame {
	uint32_t row_bytes;  // the payload is `height` rows of this many bytes
	uint32_t width;      // as the header says
	uint32_t height;
};

struct SessionCase {
	const char *name;
	const char *props;
	bool aligned;
	std::vector<SentFrame> frames;
	MIRVO_PRINT_AS_NAME(SessionCase)
};

const SessionCase kSessionCases[] = {
	// Header then payload, received by the header's size.
	{"PlainPayloads", "a=1", false, {{40, 40, 1}, {10, 5, 3}}},
	// Rows of 20 bytes placed 32 bytes apart, one receive per row; the
	// second frame uses the geometry learnt from the first.
	{"AlignedRowByRow", "sdk_format=Y800", true, {{20, 20, 6}, {20, 20, 6}}},
	// The stride equals the width: the whole payload in one receive.
	{"AlignedInOnePiece", "sdk_format=Y800", true, {{32, 32, 4}, {32, 32, 4}}},
};

uint8_t pattern(std::size_t frame, std::size_t i)
{
	return static_cast<uint8_t>(i * 13 + frame * 101 + 7);
}

std::string message_of(const SentFrame &f, std::size_t n)
{
	std::string payload(std::size_t{f.row_bytes} * f.height, '\0');
	for (std::size_t i = 0; i < payload.size(); ++i)
		payload[i] = static_cast<char>(pattern(n, i));
	return sim::frame_message({.size = static_cast<uint32_t>(payload.size()),
	                           .timestamp = 1000 + n,
	                           .width = f.width,
	                           .height = f.height},
	                          payload);
}

// Where in the session `offset` falls, for the failure messages.
std::string place_of(const std::vector<std::string> &messages, std::size_t offset)
{
	for (std::size_t n = 0; n < messages.size(); ++n) {
		if (offset < messages[n].size())
			return "frame " + std::to_string(n) +
			       (offset < sim::payload_offset(0)
			            ? " header byte " + std::to_string(offset)
			            : " payload byte " + std::to_string(offset - sim::payload_offset(0)));
		offset -= messages[n].size();
	}
	return "after the last frame";
}

void expect_whole(const mirvo_frame *frame, const SessionCase &c, std::size_t n)
{
	ASSERT_NE(frame, nullptr) << "frame " << n << " was sent whole";
	const SentFrame &f = c.frames[n];
	const auto *data = static_cast<const uint8_t *>(mirvo_frame_data(frame));
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(mirvo_frame_timestamp(frame), 1000 + n);
	const uint32_t stride = c.aligned ? (f.row_bytes + 15) / 16 * 16 : 0;
	EXPECT_EQ(mirvo_frame_stride(frame), stride);
	const uint32_t row_step = c.aligned ? stride : f.row_bytes;
	EXPECT_EQ(mirvo_frame_size(frame), row_step * f.height);
	for (uint32_t y = 0; y < f.height; ++y)
		for (uint32_t x = 0; x < f.row_bytes; ++x)
			ASSERT_EQ(data[y * row_step + x], pattern(n, std::size_t{y} * f.row_bytes + x))
			    << "frame " << n << " row " << y << " byte " << x;
}

class CutSession : public Disconnect, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(CutSession, AtEveryByteOffset)
{
	const SessionCase &c = GetParam();
	std::vector<std::string> messages;
	std::size_t total = 0;
	for (std::size_t n = 0; n < c.frames.size(); ++n) {
		messages.push_back(message_of(c.frames[n], n));
		total += messages.back().size();
	}

	for (std::size_t cut = 0; cut <= total; ++cut) {
		SCOPED_TRACE("daemon hangs up at " + place_of(messages, cut) + " (session byte " +
		             std::to_string(cut) + ")");
		sim::SessionScript script;
		script.pull = sim::frames([messages](uint32_t n) {
			return n < messages.size() ? messages[n] : std::string();
		});
		script.delivery = sim::hang_up_after(cut);
		daemon_->set_script(script);
		const int before = open_descriptor_count();

		mirvo_stream *stream = mirvo_open_stream(IMAGE_UNCOMPRESSED, c.props);
		ASSERT_NE(stream, nullptr);
		limit_receives(stream);
		std::size_t end = 0;  // session bytes up to the end of frame n
		for (std::size_t n = 0; n < messages.size(); ++n) {
			end += messages[n].size();
			mirvo_frame *frame = mirvo_get_frame(stream);
			if (end <= cut)
				expect_whole(frame, c, n);
			else
				EXPECT_EQ(frame, nullptr) << "frame " << n << " was cut";
			mirvo_frame_free(frame);
		}
		// The daemon is gone now: the next request fails too.
		EXPECT_EQ(mirvo_get_frame(stream), nullptr);
		mirvo_close_stream(stream);
		wait_ended(cut + 1);
		EXPECT_EQ(open_descriptor_count(), before);
		if (HasFatalFailure() || HasNonfatalFailure())
			break;
	}
	EXPECT_TRUE(take_logs().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, CutSession, ::testing::ValuesIn(kSessionCases), CaseName());

} // namespace
} // namespace mirvo::test
