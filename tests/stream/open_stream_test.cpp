// SPDX-License-Identifier: MIT
// Opening and closing streams through the shared library, against the daemon
// stand-in: what the daemon receives, what is refused and what is logged.
#include "tests/support/daemon_fixture.h"
#include "tests/support/case_name.h"
#include "mirvo.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

namespace mirvo::test {
namespace {

// ---------------------------------------------------------------------------
// The daemon receives the open command in its own vocabulary. Catches a
// wrong prefix, a key left unrenamed, a Y800 replaced in the wrong place.

struct OpenLineCase {
	const char *name;
	const char *media_type;
	const char *props;
	// The whole first line the daemon should read, newline included. The closing command is not
	// part of the row; the test appends it.
	const char *open_line;
	MIRVO_PRINT_AS_NAME(OpenLineCase)
};

// Two independent edits show in these rows. The last sdk_format becomes videoformat, and whatever
// stands between it and the next '=' is dropped: in "sdk_format&a=1" that '=' belongs to a, so
// "&a" disappears and "videoformat=1" is left. Separately, the last Y800 anywhere becomes GRAY8,
// whichever key it belongs to. With "sdk_format=Y800&x=1&sdk_format=NV12" the rename therefore
// lands on the second key and the replacement on the first value.
const OpenLineCase kOpenLineCases[] = {
	{"JpegPrefix", IMAGE_JPEG, "a=1", "OPEN video videocodec=jpeg&a=1\n"},
	{"H264Prefix", VIDEO_H264, "fps=30", "OPEN video videocodec=h264&fps=30\n"},
	{"RawUnchanged", IMAGE_UNCOMPRESSED, "resolution=640x480", "OPEN video resolution=640x480\n"},
	{"EmptyProps", IMAGE_JPEG, "", "OPEN video videocodec=jpeg&\n"},
	{"FormatRenamedY800ToGray8", IMAGE_UNCOMPRESSED, "a=1&sdk_format=Y800",
	 "OPEN video a=1&videoformat=GRAY8\n"},
	{"LowerCaseY800NotReplaced", IMAGE_UNCOMPRESSED, "sdk_format=y800",
	 "OPEN video videoformat=y800\n"},
	{"FormatWithoutValueTakesNextEquals", IMAGE_UNCOMPRESSED, "sdk_format&a=1",
	 "OPEN video videoformat=1\n"},
	{"TextBetweenKeyAndEqualsDropped", IMAGE_UNCOMPRESSED, "sdk_formatjunk=Y800",
	 "OPEN video videoformat=GRAY8\n"},
	{"LastFormatKeyRenamedLastY800Replaced", IMAGE_UNCOMPRESSED,
	 "sdk_format=Y800&x=1&sdk_format=NV12", "OPEN video sdk_format=GRAY8&x=1&videoformat=NV12\n"},
	{"Y800InAnotherValue", IMAGE_JPEG, "text=Y800&b=Y800", "OPEN video videocodec=jpeg&text=Y800&b=GRAY8\n"},
	{"FormatKeyWithoutEqualsAtEnd", IMAGE_UNCOMPRESSED, "a=1&sdk_format", "OPEN video a=1&videoformat\n"},
	{"BurstLengthPassedOn", IMAGE_JPEG, "sdk_burst-length=3", "OPEN video videocodec=jpeg&sdk_burst-length=3\n"},
};

class OpenLine : public DaemonTest, public ::testing::WithParamInterface<OpenLineCase> {};

TEST_P(OpenLine, DaemonReceivesRewrittenCommandThenClose)
{
	const OpenLineCase &c = GetParam();
	mirvo_stream *stream = mirvo_open_stream(c.media_type, c.props);
	ASSERT_NE(stream, nullptr);
	EXPECT_GE(mirvo_get_stream_fd(stream), 0);
	// Closed before the session is examined, because the closing command is part of the bytes
	// compared below.
	mirvo_close_stream(stream);

	auto sessions = ended_sessions(1);
	ASSERT_EQ(sessions.size(), 1u);
	// Compares everything received in the session, so a stray byte before, between or after the
	// two commands fails too. For JpegPrefix the total is "OPEN video
	// videocodec=jpeg&a=1\nCLOSE\n".
	EXPECT_EQ(sessions[0].received, std::string(c.open_line) + "CLOSE\n");
	// Odd properties, such as a format key with no '=', are passed on without a warning.
	EXPECT_TRUE(take_logs().empty());
}

INSTANTIATE_TEST_SUITE_P(Stream, OpenLine, ::testing::ValuesIn(kOpenLineCases),
                         mirvo::test::CaseName());

// ---------------------------------------------------------------------------
// Refused arguments: the exact warning, NULL, and no daemon session. Through
// mirvo_get_open_stream the caller's socket stays open with nothing sent.

struct RefusalCase {
	const char *name;
	const char *media_type;
	const char *props;
	// Compared exactly, as the single entry logged, at warning level.
	const char *message;
	MIRVO_PRINT_AS_NAME(RefusalCase)
};

// Each row has one fault only, so the table does not fix which warning wins when several apply.
// The H264 row puts the format key second, so a check of just the start of the properties would
// miss it.
const RefusalCase kRefusalCases[] = {
	{"NullMediaType", nullptr, "a=1", "Invalid media type!"},
	{"UnlistedMediaType", "image/png", "a=1", "Invalid media type!"},
	{"MediaTypeInOtherCase", "IMAGE/JPEG", "a=1", "Invalid media type!"},
	{"NullProperties", IMAGE_JPEG, nullptr, "Invalid media properties!"},
	{"FormatWithJpeg", IMAGE_JPEG, "sdk_format=Y800", "sdk_format only to be used with IMAGE_UNCOMPRESSED."},
	{"FormatWithH264", VIDEO_H264, "a=1&sdk_format=Y800", "sdk_format only to be used with IMAGE_UNCOMPRESSED."},
};

class Refusal : public DaemonTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, OpenStreamLogsWarningAndConnectsNowhere)
{
	const RefusalCase &c = GetParam();
	EXPECT_EQ(mirvo_open_stream(c.media_type, c.props), nullptr);
	EXPECT_EQ(take_logs(), (std::vector<LogLine>{{LOG_WARNING, c.message}}));
	EXPECT_EQ(daemon_->sessions_accepted(), 0u);
}

TEST_P(Refusal, GetOpenStreamLeavesCallerSocketUntouched)
{
	const RefusalCase &c = GetParam();
	int pair[2];
	// The two ends are connected, so anything the library wrote to pair[0] could be read from
	// pair[1].
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);

	EXPECT_EQ(mirvo_get_open_stream(c.media_type, c.props, pair[0]), nullptr);
	EXPECT_EQ(take_logs(), (std::vector<LogLine>{{LOG_WARNING, c.message}}));

	// F_GETFD fails on a closed descriptor. A refused call leaves ownership with the caller, which
	// is why the test closes both ends itself.
	EXPECT_NE(fcntl(pair[0], F_GETFD), -1) << "the caller's socket was closed";
	char byte;
	// Without MSG_DONTWAIT an empty socket would block here, as the other end is still open.
	EXPECT_EQ(recv(pair[1], &byte, 1, MSG_DONTWAIT), -1) << "something was sent";
	// EAGAIN means open but empty; a closed peer would have made recv return 0 instead.
	EXPECT_EQ(errno, EAGAIN);
	close(pair[0]);
	close(pair[1]);
}

INSTANTIATE_TEST_SUITE_P(Stream, Refusal, ::testing::ValuesIn(kRefusalCases),
                         mirvo::test::CaseName());

// ---------------------------------------------------------------------------

using StreamHandle = DaemonTest;

// An adopted socket belongs to the handle: closing the stream ends the
// session on it and closes it.
TEST_F(StreamHandle, AdoptedSocketIsClosedWithCloseCommand)
{
	int pair[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
	mirvo_stream *stream = mirvo_get_open_stream(IMAGE_UNCOMPRESSED, "sdk_format=Y800", pair[0]);
	ASSERT_NE(stream, nullptr);
	// The handle uses the very descriptor it was given, not a duplicate.
	EXPECT_EQ(mirvo_get_stream_fd(stream), pair[0]);
	mirvo_close_stream(stream);

	// Zeroed and longer than the 6 expected bytes: the text stays terminated for the string
	// comparison, and an open command sent ahead of the close would show up as a larger count.
	char received[16] = {};
	EXPECT_EQ(recv(pair[1], received, sizeof(received), 0), 6);
	EXPECT_STREQ(received, "CLOSE\n");
	// Checked before anything else is opened, since a new descriptor could reuse the number. The
	// test must not close pair[0] itself after a successful adoption.
	EXPECT_EQ(fcntl(pair[0], F_GETFD), -1);
	EXPECT_EQ(daemon_->sessions_accepted(), 0u);
	close(pair[1]);
}

TEST_F(StreamHandle, NullHandles)
{
	EXPECT_EQ(mirvo_get_stream_fd(nullptr), -1);
	// Closing NULL does nothing and logs nothing, so callers may close the result of a failed
	// open.
	mirvo_close_stream(nullptr);
	EXPECT_EQ(mirvo_connect(nullptr, "video", "a=1"), 0);
	EXPECT_TRUE(take_logs().empty());
}

// The daemon socket must not be inherited by programs the application starts.
TEST_F(StreamHandle, DaemonSocketIsCloseOnExec)
{
	mirvo_stream *stream = mirvo_open_stream(IMAGE_JPEG, "");
	ASSERT_NE(stream, nullptr);
	EXPECT_TRUE(fcntl(mirvo_get_stream_fd(stream), F_GETFD) & FD_CLOEXEC);
	mirvo_close_stream(stream);
}

} // namespace
} // namespace mirvo::test
