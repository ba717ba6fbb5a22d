// The daemon session on a real socket: which replies open it, what a failed
// open leaves behind, the length limit of the open command, and closing.
#include "daemon_fixture.h"
#include "case_name.h"
#include "mirvo.h"

#include <signal.h>
#include <sys/un.h>
#include <syslog.h>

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
	script.open_reply = c.reply;
	script.hang_up_after_reply = c.hang_up;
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
// and without its line feed; it is not sent at all. One byte less still goes.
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
	sessions = ended_sessions(3);
	ASSERT_EQ(sessions.size(), 3u);
	EXPECT_EQ(sessions[1].received, "");
	EXPECT_EQ(sessions[2].received, "");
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
	script.hang_up_after_reply = true;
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

} // namespace
} // namespace mirvo::test
