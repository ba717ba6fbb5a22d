// SPDX-License-Identifier: MIT
// Why an open failed: mirvo_open_stream_full() against the daemon stand-in
// in each state an open can meet, one row per cause, and cancelling its wait
// through a descriptor of the caller's. Catches a cause reported as another
// (a refusal as a time-out, a full queue as a missing daemon), a reply lost
// or printed unescaped, a cancel that is not seen or that reads from the
// descriptor, and anything left open or allocated on the way.
#include "tests/support/case_name.h"
#include "tests/support/daemon_fixture.h"
#include "tests/stream/failing_allocator.h"
#include "mirvo.h"
#include "mirvo.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mirvo::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Slack on top of a time-out for a loaded machine.
constexpr milliseconds kSlack{3000};

enum class Daemon {
	kServing,   // the stand-in, with the row's reply
	kAbsent,    // nothing at the socket's path
	kDeaf,      // a socket at the path that nobody listens on
	kBusy,      // a listener whose queue of connections is full
};

enum class Cancel {
	kNone,         // cancel_fd -1
	kQuiet,        // a pipe that stays empty
	kAlready,      // a pipe with a byte in it before the call
	kDuringWait,   // a byte written into the pipe while the call waits
};

struct OpenErrorCase {
	const char *name;
	const char *media_type;
	Daemon daemon;
	std::string reply;   // the stand-in's answer to the open command
	bool hang_up;        // the stand-in hangs up right after it
	int timeout_ms;
	Cancel cancel;
	int failed_allocation;  // -1: none
	mirvo_open_error error;
	int sys_errno;
	const char *reply_text;
	std::vector<LogLine> logs;
	MIRVO_PRINT_AS_NAME(OpenErrorCase)
};

std::string padded(const std::string &text)
{
	std::string reply = text;
	reply.resize(16, '\0');
	return reply;
}

const OpenErrorCase kOpenErrorCases[] = {
	{"Opens", IMAGE_JPEG, Daemon::kServing, sim::ok_reply(), false, 5000, Cancel::kNone, -1,
	 MIRVO_OPEN_OK, 0, "OK", {}},
	{"OpensWithQuietCancel", IMAGE_JPEG, Daemon::kServing, sim::ok_reply(), false, -1,
	 Cancel::kQuiet, -1, MIRVO_OPEN_OK, 0, "OK", {}},
	{"BadMediaType", "image/png", Daemon::kServing, sim::ok_reply(), false, 5000, Cancel::kNone,
	 -1, MIRVO_OPEN_BAD_ARGUMENT, 0, "", {{LOG_WARNING, "Invalid media type!"}}},
	{"NoDaemon", IMAGE_JPEG, Daemon::kAbsent, "", false, 5000, Cancel::kNone, -1,
	 MIRVO_OPEN_NO_DAEMON, ENOENT, "", {}},
	{"NobodyListens", IMAGE_JPEG, Daemon::kDeaf, "", false, 5000, Cancel::kNone, -1,
	 MIRVO_OPEN_NO_DAEMON, ECONNREFUSED, "", {}},
	{"Busy", IMAGE_JPEG, Daemon::kBusy, "", false, 5000, Cancel::kNone, -1, MIRVO_OPEN_BUSY,
	 EAGAIN, "", {}},
	{"BusyCancellableWithoutLimit", IMAGE_JPEG, Daemon::kBusy, "", false, -1, Cancel::kQuiet,
	 -1, MIRVO_OPEN_BUSY, EAGAIN, "", {}},
	{"Refused", IMAGE_JPEG, Daemon::kServing, padded("NO \\ \x01\x7f\xff"), false, 5000,
	 Cancel::kNone, -1, MIRVO_OPEN_REFUSED, 0, "NO \\x5c \\x01\\x7f\\xff", {}},
	{"RefusedOk", IMAGE_JPEG, Daemon::kServing, padded("Ok"), false, 5000, Cancel::kNone, -1,
	 MIRVO_OPEN_REFUSED, 0, "Ok", {}},
	{"TimedOut", IMAGE_JPEG, Daemon::kServing, "", false, 100, Cancel::kNone, -1,
	 MIRVO_OPEN_TIMED_OUT, 0, "", {}},
	{"TimedOutInReply", IMAGE_JPEG, Daemon::kServing, "OK", false, 100, Cancel::kNone, -1,
	 MIRVO_OPEN_TIMED_OUT, 0, "OK", {}},
	{"CancelledBefore", IMAGE_JPEG, Daemon::kServing, "", false, -1, Cancel::kAlready, -1,
	 MIRVO_OPEN_CANCELLED, 0, "", {}},
	{"CancelledWhileWaiting", IMAGE_JPEG, Daemon::kServing, "", false, 20000, Cancel::kDuringWait,
	 -1, MIRVO_OPEN_CANCELLED, 0, "", {}},
	{"NoMemory", IMAGE_JPEG, Daemon::kServing, sim::ok_reply(), false, 5000, Cancel::kNone, 0,
	 MIRVO_OPEN_NO_MEMORY, ENOMEM, "", {{LOG_ERR, "mirvo_open_stream_full: out of memory"}}},
	{"HungUpInReply", IMAGE_JPEG, Daemon::kServing, "NO", true, 5000, Cancel::kNone, -1,
	 MIRVO_OPEN_FAILED, 0, "NO", {}},
	// Only "OK" decides; the result holds the whole answer that opened.
	{"OpensWithMoreAfterOk", IMAGE_JPEG, Daemon::kServing, "OK, stream 17   ", false, 5000,
	 Cancel::kNone, -1, MIRVO_OPEN_OK, 0, "OK, stream 17   ", {}},
	{"OpensWithLineFeed", IMAGE_JPEG, Daemon::kServing, padded("OK\n"), false, 5000,
	 Cancel::kNone, -1, MIRVO_OPEN_OK, 0, "OK\\x0a", {}},
	{"OpensWithLineFeedAndSpaces", IMAGE_JPEG, Daemon::kServing, "OK\n             ", false,
	 5000, Cancel::kNone, -1, MIRVO_OPEN_OK, 0, "OK\\x0a             ", {}},
};

// A pipe whose read end is the cancelling descriptor.
class CancelPipe {
public:
	CancelPipe() { EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0); }
	~CancelPipe()
	{
		if (writer_.joinable())
			writer_.join();
		close(fds_[0]);
		close(fds_[1]);
	}
	int fd() const { return fds_[0]; }
	void cancel() { EXPECT_EQ(write(fds_[1], "x", 1), 1); }
	void cancel_after(milliseconds delay)
	{
		writer_ = std::thread([this, delay] {
			std::this_thread::sleep_for(delay);
			cancel();
		});
	}
	// Bytes waiting in the pipe: what the library left of the cancel.
	int waiting()
	{
		char bytes[8];
		int flags = fcntl(fds_[0], F_GETFL);
		fcntl(fds_[0], F_SETFL, flags | O_NONBLOCK);
		ssize_t n = read(fds_[0], bytes, sizeof(bytes));
		fcntl(fds_[0], F_SETFL, flags);
		return n < 0 ? 0 : static_cast<int>(n);
	}

private:
	int fds_[2] = {-1, -1};
	std::thread writer_;
};

// A socket at `path` listening with a queue of connections that is full;
// and one at which nobody listens.
class Listener {
public:
	Listener(const std::string &path, bool listening) : path_(path)
	{
		fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un address{};
		address.sun_family = AF_UNIX;
		std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
		EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
		if (!listening) {
			// Bound but not listening: a connection is refused.
			return;
		}
		EXPECT_EQ(listen(fd_, 0), 0);
		for (int i = 0; i < 1000; ++i) {
			int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
			if (connect(client, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
				EXPECT_EQ(errno, EAGAIN);
				close(client);
				return;
			}
			clients_.push_back(client);
		}
		ADD_FAILURE() << "the queue of connections never filled";
	}
	~Listener()
	{
		if (server_.joinable())
			server_.join();
		for (int client : clients_)
			close(client);
		close(fd_);
		unlink(path_.c_str());
	}

	// After `delay`, frees the queue of connections, then takes the next
	// connection and serves it one session: the open reply and one 16-byte
	// frame.
	void serve_one_after(milliseconds delay)
	{
		server_ = std::thread([this, delay] {
			std::this_thread::sleep_for(delay);
			for (int client : clients_)
				close(client);
			clients_.clear();
			// The fillers were queued first and are taken first.
			for (;;) {
				int session = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
				if (session < 0)
					return;
				std::string received;
				char byte;
				while (received.find('\n') == std::string::npos &&
				       recv(session, &byte, 1, 0) == 1)
					received += byte;
				if (received.empty()) {
					close(session);  // a filler, closed by its client
					continue;
				}
				const std::string reply = sim::ok_reply();
				sim::send_bytes(session, reply.data(), reply.size());
				char pull[5];
				if (recv(session, pull, sizeof(pull), MSG_WAITALL) == 5) {
					const std::string frame = sim::frame_message(
					    {.size = 16, .timestamp = 7, .width = 4, .height = 4},
					    std::string(16, 'f'));
					sim::send_bytes(session, frame.data(), frame.size());
				}
				// Until the client hangs up.
				while (recv(session, &byte, 1, 0) > 0) {
				}
				close(session);
				return;
			}
		});
	}

private:
	std::string path_;
	int fd_ = -1;
	std::vector<int> clients_;
	std::thread server_;
};

class OpenErrors : public DaemonTest, public ::testing::WithParamInterface<OpenErrorCase> {};

TEST_P(OpenErrors, SayWhyAndLeaveNothing)
{
	const OpenErrorCase &c = GetParam();
	sim::SessionScript script;
	script.open = c.hang_up ? sim::reply_then_hang_up(c.reply) : sim::reply(c.reply);
	daemon_->set_script(script);
	std::unique_ptr<Listener> listener;
	const std::string elsewhere = dir_->path() + "/elsewhere";
	if (c.daemon != Daemon::kServing)
		sim::redirect_daemon_socket(elsewhere.c_str());
	if (c.daemon == Daemon::kDeaf || c.daemon == Daemon::kBusy)
		listener = std::make_unique<Listener>(elsewhere, c.daemon == Daemon::kBusy);
	CancelPipe pipe;
	if (c.cancel == Cancel::kAlready)
		pipe.cancel();
	if (c.cancel == Cancel::kDuringWait)
		pipe.cancel_after(milliseconds(100));
	const int descriptors = open_descriptor_count();

	mirvo_open_result result;
	std::memset(&result, 0x55, sizeof(result));
	Clock::time_point start = Clock::now();
	mirvo_stream *stream;
	{
		FailingAllocations fault({c.failed_allocation});
		stream = mirvo_open_stream_full(c.media_type, "a=1", c.timeout_ms,
		                                c.cancel == Cancel::kNone ? -1 : pipe.fd(), &result);
	}
	const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);

	EXPECT_EQ(stream != nullptr, c.error == MIRVO_OPEN_OK);
	EXPECT_EQ(result.error, c.error) << mirvo_open_error_text(result.error);
	EXPECT_EQ(result.sys_errno, c.sys_errno);
	EXPECT_STREQ(result.reply, c.reply_text);
	EXPECT_LT(took, milliseconds(c.timeout_ms < 0 ? 0 : c.timeout_ms) + kSlack);
	if (c.error == MIRVO_OPEN_TIMED_OUT) {
		EXPECT_GE(took, milliseconds(c.timeout_ms));
	}
	EXPECT_EQ(take_logs(), c.logs);
	if (stream) {
		EXPECT_EQ(mirvo_stream_failed(stream), 0);
		mirvo_frame *frame = mirvo_get_frame_timeout(stream, 5000);
		EXPECT_EQ(mirvo_frame_size(frame), 16u);
		mirvo_frame_free(frame);
		mirvo_close_stream(stream);
	}
	// A session the stand-in saw ended, whatever the outcome, and then no
	// descriptor of either side is left.
	const bool connects = c.daemon == Daemon::kServing && c.error != MIRVO_OPEN_BAD_ARGUMENT &&
	                      c.error != MIRVO_OPEN_NO_MEMORY;
	EXPECT_EQ(ended_sessions(connects ? 1 : 0).size(), connects ? 1u : 0u);
	if (!stream) {
		EXPECT_EQ(settled_descriptor_count(descriptors), descriptors) << "a descriptor was left open";
	}
	// The cancel is left for its owner to take.
	EXPECT_EQ(pipe.waiting(), c.cancel == Cancel::kAlready || c.cancel == Cancel::kDuringWait);
}

INSTANTIATE_TEST_SUITE_P(Stream, OpenErrors, ::testing::ValuesIn(kOpenErrorCases), CaseName());

// Without a result to fill, and with a cancelling descriptor that is no
// descriptor: refused before anything is made.
TEST_F(DaemonTest, OpenFullArguments)
{
	mirvo_stream *stream = mirvo_open_stream_full(IMAGE_JPEG, "a=1", 5000, -1, nullptr);
	ASSERT_NE(stream, nullptr);
	mirvo_close_stream(stream);

	mirvo_open_result result{};
	const int closed = open("/dev/null", O_RDONLY | O_CLOEXEC);
	close(closed);
	// Closed, never open, and below the -1 that is none.
	for (int cancel_fd : {closed, 1 << 20, -2, INT_MIN}) {
		SCOPED_TRACE("cancel_fd " + std::to_string(cancel_fd));
		result = mirvo_open_result{};
		EXPECT_EQ(mirvo_open_stream_full(IMAGE_JPEG, "a=1", 5000, cancel_fd, &result), nullptr);
		EXPECT_EQ(result.error, MIRVO_OPEN_BAD_ARGUMENT);
		EXPECT_EQ(result.sys_errno, EBADF);
	}
	EXPECT_EQ(mirvo_open_stream_full(IMAGE_JPEG, nullptr, 5000, -1, &result), nullptr);
	EXPECT_EQ(result.error, MIRVO_OPEN_BAD_ARGUMENT);
	EXPECT_EQ(take_logs(), (std::vector<LogLine>{{LOG_WARNING, "Invalid media properties!"}}));
	EXPECT_EQ(ended_sessions(1).size(), 1u);
}

// Properties too long for the open command are a bad argument whether a
// daemon runs or not, and no connection is made for them. Catches a command
// checked only once connected: without a daemon the open's cause would be
// the missing daemon, and a daemon would see a connection that says nothing.
TEST_F(DaemonTest, PropertiesTooLongBeforeConnecting)
{
	const std::string props(2000, 'p');
	for (bool daemon_runs : {true, false}) {
		SCOPED_TRACE(daemon_runs ? "a daemon runs" : "no daemon");
		if (!daemon_runs)
			sim::redirect_daemon_socket((dir_->path() + "/nobody").c_str());
		mirvo_open_result result{};
		EXPECT_EQ(mirvo_open_stream_full(IMAGE_JPEG, props.c_str(), 5000, -1, &result), nullptr);
		EXPECT_EQ(result.error, MIRVO_OPEN_BAD_ARGUMENT);
		EXPECT_EQ(result.sys_errno, 0);
		EXPECT_EQ(take_logs(),
		          (std::vector<LogLine>{{LOG_WARNING, "Media properties are too long!"}}));
	}
	EXPECT_EQ(daemon_->sessions_accepted(), 0u);
}

// A blocking open waits while the daemon's queue of connections is full,
// through a storm of signals handled without SA_RESTART, and then delivers a
// frame. Catches a connect() interrupted by a signal taken for a failed open
// (or retried by waiting for writability, which a Unix socket reports at
// once although it is not connected).
TEST_F(DaemonTest, BlockingOpenWaitsThroughSignals)
{
	const std::string path = dir_->path() + "/busy";
	Listener listener(path, true);
	sim::redirect_daemon_socket(path.c_str());
	struct sigaction action {};
	action.sa_handler = [](int) {};
	ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);  // no SA_RESTART
	itimerval every{{0, 2000}, {0, 2000}};
	ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
	listener.serve_one_after(milliseconds(300));

	Clock::time_point start = Clock::now();
	mirvo_stream *stream = mirvo_open_stream(IMAGE_JPEG, "a=1");
	EXPECT_GE(Clock::now() - start, milliseconds(250)) << "the open did not wait";
	ASSERT_NE(stream, nullptr);
	mirvo_frame *frame = mirvo_get_frame(stream);
	EXPECT_EQ(mirvo_frame_size(frame), 16u);
	EXPECT_EQ(mirvo_frame_timestamp(frame), 7u);
	mirvo_frame_free(frame);
	mirvo_close_stream(stream);

	itimerval off{};
	setitimer(ITIMER_REAL, &off, nullptr);
	EXPECT_TRUE(take_logs().empty());
}

// Every value has its own sentence, and values beyond them one more; none
// is NULL or empty.
TEST(OpenErrorText, EveryValue)
{
	std::set<std::string> sentences;
	for (int32_t error = MIRVO_OPEN_OK; error <= MIRVO_OPEN_FAILED; ++error) {
		const char *text = mirvo_open_error_text(error);
		ASSERT_NE(text, nullptr);
		EXPECT_GT(std::strlen(text), 0u);
		sentences.insert(text);
	}
	EXPECT_EQ(sentences.size(), std::size_t(MIRVO_OPEN_FAILED) + 1);
	for (int32_t error : {-1, int32_t(MIRVO_OPEN_FAILED) + 1, INT32_MAX, INT32_MIN}) {
		const char *text = mirvo_open_error_text(error);
		ASSERT_NE(text, nullptr);
		EXPECT_EQ(sentences.count(text), 0u) << error;
	}
}

// The C++ layer passes the cancelling descriptor and the result on.
TEST_F(DaemonTest, CppOpenAndFrameWithCancel)
{
	sim::SessionScript script;
	script.delivery = sim::stall_at({{0, 0, std::chrono::hours(1)}});
	daemon_->set_script(script);
	CancelPipe pipe;
	mirvo_open_result result{};
	mirvo::Stream stream =
	    mirvo::Stream::open(IMAGE_JPEG, "a=1", milliseconds(5000), pipe.fd(), &result);
	ASSERT_TRUE(stream);
	EXPECT_EQ(result.error, MIRVO_OPEN_OK);
	pipe.cancel();
	EXPECT_EQ(stream.next_frame(milliseconds(-1), pipe.fd()).status,
	          mirvo::FrameStatus::kTimedOut);
	EXPECT_FALSE(stream.failed());
}

} // namespace
} // namespace mirvo::test
