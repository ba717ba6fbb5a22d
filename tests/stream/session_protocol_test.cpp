// SPDX-License-Identifier: MIT
// The daemon session on a real socket: which replies open it, what a failed
// open leaves behind, the length limit of the open command, and closing.
#include "tests/support/daemon_fixture.h"
#include "tests/support/case_name.h"
#include "mirvo.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace mirvo::test {
namespace {

std::string padded(std::string reply)
{
	reply.resize(16, '\0');
	return reply;
}

// ---------------------------------------------------------------------------
// Only a whole 16-byte reply beginning "OK" opens the session; every refusal
// closes the socket. Catches a case-insensitive check or a short reply taken
// as a whole one.

struct ReplyCase {
	const char *name;
	std::string reply;
	bool hang_up;
	bool opens;
	MIRVO_PRINT_AS_NAME(ReplyCase)
};

const ReplyCase kReplyCases[] = {
	{"OkPaddedWithZeros", padded("OK"), false, true},
	{"OkFollowedByAnything", "OK, stream 17 ok", false, true},
	{"MixedCaseOk", padded("Ok"), false, false},
	{"No", padded("NO such stream"), false, false},
	{"ShortThenHangUp", "OK, st", true, false},
	{"NothingThenHangUp", "", true, false},
};

class Reply : public DaemonTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Reply, OpensOnlyOnWholeOkReply)
{
	const ReplyCase &c = GetParam();
	sim::SessionScript script;
	script.open = c.hang_up ? sim::reply_then_hang_up(c.reply) : sim::reply(c.reply);
	daemon_->set_script(script);
	int before = open_descriptor_count();

	mirvo_stream *stream = mirvo_open_stream(IMAGE_JPEG, "a=1");
	EXPECT_EQ(stream != nullptr, c.opens);
	mirvo_close_stream(stream);

	auto sessions = ended_sessions(1);
	ASSERT_EQ(sessions.size(), 1u);
	EXPECT_EQ(sessions[0].received.rfind("OPEN video videocodec=jpeg&a=1\n", 0), 0u);
	EXPECT_EQ(open_descriptor_count(), before);
	EXPECT_TRUE(take_logs().empty());
}

INSTANTIATE_TEST_SUITE_P(Session, Reply, ::testing::ValuesIn(kReplyCases),
                         mirvo::test::CaseName());

// ---------------------------------------------------------------------------
// mirvo_connect on a handle that holds a session: the old socket is closed
// first, and a failed connection leaves -1 in the handle, never the number of
// a socket that was closed. A descriptor the application opens afterwards
// (here a file, which gets the freed number) must survive closing the
// stream. Catches a stale number that mirvo_close_stream sends "CLOSE" on
// and closes, the old socket leaked, or a crash on NULL text.

enum class ConnectFault { kNoDaemon, kRefused, kShortReply, kTooLong, kLineFeed };

struct ReconnectCase {
	const char *name;
	ConnectFault fault;
	const char *source;
	const char *props;
	std::vector<LogLine> logs;
	std::size_t sessions;  // the daemon sees, the first one included
	MIRVO_PRINT_AS_NAME(ReconnectCase)
};

const std::string kLongProps(2000, 'p');

const ReconnectCase kReconnectCases[] = {
	{"NoDaemon", ConnectFault::kNoDaemon, "video", "a=2", {}, 1},
	{"Refused", ConnectFault::kRefused, "video", "a=2", {}, 2},
	{"ShortReply", ConnectFault::kShortReply, "video", "a=2", {}, 2},
	{"TooLong", ConnectFault::kTooLong, "video", kLongProps.c_str(),
	 {{LOG_WARNING, "Media properties are too long!"}}, 1},
	{"LineFeed", ConnectFault::kLineFeed, "video", "a=2\nPULL",
	 {{LOG_WARNING, "Invalid media properties!"}}, 1},
	{"NullSource", ConnectFault::kRefused, nullptr, "a=2", {}, 1},
	{"NullProperties", ConnectFault::kRefused, "video", nullptr, {}, 1},
};

class Reconnect : public DaemonTest, public ::testing::WithParamInterface<ReconnectCase> {};

TEST_P(Reconnect, FailedConnectLeavesNoStaleDescriptor)
{
	const ReconnectCase &c = GetParam();
	const int before = open_descriptor_count();
	mirvo_stream *stream = mirvo_open_stream(IMAGE_JPEG, "a=1");
	ASSERT_NE(stream, nullptr);
	const int old_fd = mirvo_get_stream_fd(stream);

	sim::SessionScript script;
	if (c.fault == ConnectFault::kNoDaemon)
		sim::redirect_daemon_socket((dir_->path() + "/nobody-listens").c_str());
	else if (c.fault == ConnectFault::kRefused)
		script.open = sim::reply(padded("NO"));
	else if (c.fault == ConnectFault::kShortReply)
		script.open = sim::reply_then_hang_up("OK");
	daemon_->set_script(script);

	EXPECT_EQ(mirvo_connect(stream, c.source, c.props), 0);
	EXPECT_EQ(mirvo_get_stream_fd(stream), -1);
	EXPECT_EQ(take_logs(), c.logs);
	// The stand-in's ends of the connections are in this process too: once
	// every session has ended, only the library's could still be open.
	auto sessions = ended_sessions(c.sessions);
	EXPECT_EQ(open_descriptor_count(), before) << "the old socket or the new one is open";
	// The first session saw its socket closed, without a close command.
	const std::string first = "OPEN video videocodec=jpeg&a=1\n";
	EXPECT_TRUE(std::any_of(sessions.begin(), sessions.end(),
	                        [&](const sim::SessionRecord &r) { return r.received == first; }));

	// The file takes the number the stream's socket had.
	EXPECT_EQ(fcntl(old_fd, F_GETFD), -1) << "the old socket is still open";
	TempDir files;
	int file = ::open((files.path() + "/after").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
	ASSERT_GE(file, 0);
	if (file != old_fd) {
		ASSERT_EQ(dup3(file, old_fd, O_CLOEXEC), old_fd);
		close(file);
		file = old_fd;
	}
	mirvo_close_stream(stream);
	EXPECT_NE(fcntl(file, F_GETFD), -1) << "closing the stream closed the file";
	EXPECT_EQ(write(file, "x", 1), 1);
	char byte = 0;
	EXPECT_EQ(pread(file, &byte, 1, 0), 1);
	EXPECT_EQ(byte, 'x') << "something else was written into the file";
	close(file);
}

INSTANTIATE_TEST_SUITE_P(Session, Reconnect, ::testing::ValuesIn(kReconnectCases),
                         mirvo::test::CaseName());

// ---------------------------------------------------------------------------

using Session = DaemonTest;

// The daemon expects the address length of the whole address structure.
TEST_F(Session, ConnectsWithFullAddressLength)
{
	mirvo_stream *stream = mirvo_open_stream(IMAGE_JPEG, "");
	ASSERT_NE(stream, nullptr);
	EXPECT_EQ(sim::last_daemon_address_length(), sizeof(sockaddr_un));
	mirvo_close_stream(stream);
}

TEST_F(Session, NoDaemonListeningLeavesNoDescriptor)
{
	sim::redirect_daemon_socket((dir_->path() + "/nobody-listens").c_str());
	int before = open_descriptor_count();
	EXPECT_EQ(mirvo_open_stream(IMAGE_JPEG, "a=1"), nullptr);
	EXPECT_EQ(open_descriptor_count(), before);
	EXPECT_TRUE(take_logs().empty());
}

// An open command that does not fit in 1023 bytes would reach the daemon cut
// and without its line feed; it is not sent at all, nor is a connection
// made for it. One byte less still goes.
TEST_F(Session, OpenCommandLengthLimit)
{
	const std::string prefix = "OPEN video videocodec=jpeg&";
	const std::size_t fits = 1023 - prefix.size() - 1;

	mirvo_stream *stream = mirvo_open_stream(IMAGE_JPEG, std::string(fits, 'p').c_str());
	ASSERT_NE(stream, nullptr);
	mirvo_close_stream(stream);
	auto sessions = ended_sessions(1);
	EXPECT_EQ(sessions[0].received, prefix + std::string(fits, 'p') + "\nCLOSE\n");

	int before = open_descriptor_count();
	for (std::size_t length : {fits + 1, std::size_t(2000)}) {
		EXPECT_EQ(mirvo_open_stream(IMAGE_JPEG, std::string(length, 'p').c_str()), nullptr);
		EXPECT_EQ(take_logs(),
		          (std::vector<LogLine>{{LOG_WARNING, "Media properties are too long!"}}));
	}
	EXPECT_EQ(daemon_->sessions_accepted(), 1u);
	EXPECT_EQ(open_descriptor_count(), before);
}

// A line feed inside the properties would end the open command early and let
// the rest reach the daemon as commands of their own ("CLOSE", "PULL", ...).
TEST_F(Session, LineFeedInPropertiesIsRefusedBeforeConnecting)
{
	int before = open_descriptor_count();
	EXPECT_EQ(mirvo_open_stream(IMAGE_JPEG, "a=1\nPULL"), nullptr);
	EXPECT_EQ(take_logs(), (std::vector<LogLine>{{LOG_WARNING, "Invalid media properties!"}}));
	EXPECT_EQ(daemon_->sessions_accepted(), 0u);
	EXPECT_EQ(open_descriptor_count(), before);
}

// Closing a stream whose daemon has gone away still closes the socket, and
// the failed send does not raise SIGPIPE (which would end this program).
TEST_F(Session, CloseAfterDaemonHungUp)
{
	sim::SessionScript script;
	script.open = sim::reply_then_hang_up(sim::ok_reply());
	daemon_->set_script(script);
	struct sigaction default_action {};
	default_action.sa_handler = SIG_DFL;
	struct sigaction saved;
	sigaction(SIGPIPE, &default_action, &saved);

	int before = open_descriptor_count();
	mirvo_stream *stream = mirvo_open_stream(IMAGE_JPEG, "a=1");
	ASSERT_NE(stream, nullptr);
	ended_sessions(1);
	mirvo_close_stream(stream);
	EXPECT_EQ(open_descriptor_count(), before);

	sigaction(SIGPIPE, &saved, nullptr);
}

// A successful mirvo_connect on a handle with a session replaces it: the old
// socket is closed, the handle holds the new one, and closing the stream
// ends the new session. Catches the old socket leaked.
TEST_F(Session, ConnectReplacesTheHeldSession)
{
	const int before = open_descriptor_count();
	mirvo_stream *stream = mirvo_open_stream(IMAGE_JPEG, "a=1");
	ASSERT_NE(stream, nullptr);
	EXPECT_EQ(mirvo_connect(stream, "video", "b=2"), 1);
	EXPECT_GE(mirvo_get_stream_fd(stream), 0);
	// Ours and the stand-in's end of the new session.
	ended_sessions(1);
	EXPECT_EQ(open_descriptor_count(), before + 2);
	mirvo_close_stream(stream);
	auto sessions = ended_sessions(2);
	ASSERT_EQ(sessions.size(), 2u);
	EXPECT_EQ(sessions[0].received, "OPEN video videocodec=jpeg&a=1\n");
	EXPECT_EQ(sessions[1].received, "OPEN video b=2\nCLOSE\n");
	EXPECT_EQ(open_descriptor_count(), before);
	EXPECT_TRUE(take_logs().empty());
}

} // namespace
} // namespace mirvo::test
