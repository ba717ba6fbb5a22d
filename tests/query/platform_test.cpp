// SPDX-License-Identifier: MIT
// The platform handle: the queries' results, log lines and service calls on
// a connection the handle keeps; each call bounded by the handle's time-out
// under a service that takes calls and never answers; and what a handle
// takes from the process over many calls, across fork() and in C++.
#include "tests/query/query_fixture.h"

#include "tests/support/descriptor_count.h"
#include "mirvo.h"
#include "mirvo.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace mirvo::test {
namespace {

using sim::CacheScript;
using sim::ControlScript;
using sim::ErrorReply;
using sim::Fault;

struct PlatformFree {
	void operator()(mirvo_platform *platform) const { mirvo_platform_free(platform); }
};
using PlatformPtr = std::unique_ptr<mirvo_platform, PlatformFree>;

// A result as text, the result freed: "NULL", or the entries joined by "|".
std::string streams_text(char **streams)
{
	if (!streams)
		return "NULL";
	std::string text;
	for (char **entry = streams; *entry; ++entry)
		text += std::string(entry == streams ? "" : "|") + *entry;
	g_strfreev(streams);
	return "[" + text + "]";
}

std::string info_text(mirvo_stream_info **list)
{
	if (!list)
		return "NULL";
	std::string text;
	for (mirvo_stream_info **info = list; *info; ++info) {
		const char *props = mirvo_stream_info_props(*info);
		text += std::string(mirvo_stream_info_type(*info)) + "/" + (props ? props : "(none)") + ";";
	}
	mirvo_stream_info_free(list);
	return text;
}

// What one round of the three queries gave: results, log lines and the calls
// that reached the services.
struct Round {
	std::string streams, info;
	int32_t framerate;
	std::vector<LogLine> logs;
	std::vector<sim::ServiceCall> calls;
};

ControlScript control(std::map<uint32_t, int32_t> framerates, Fault fault = {}, bool present = true)
{
	ControlScript script;
	script.present = present;
	script.framerates = std::move(framerates);
	script.fault = std::move(fault);
	return script;
}

const Fault kBusy{ErrorReply{"com.orvex.Error.Busy", "busy"}, {}};

struct SameCase {
	const char *name;
	CacheScript cache;
	ControlScript image, video;
	uint32_t channel;
	MIRVO_PRINT_AS_NAME(SameCase)
};

const SameCase kSameCases[] = {
	{"Answered", {true, {"image/jpeg a=1", "video/x-h264", "image/jpeg  b"}, {}},
	 control({{0, 30000}}), control({{1, 15}}), 1},
	{"EmptyListAndFallback", {true, {}, {}}, control({}, {}, false), control({{1, 12}}), 1},
	{"ServiceErrors", {true, {"a b"}, kBusy}, control({{0, 1}}, kBusy), control({{1, 1}}, kBusy), 1},
	{"ServicesAbsent", {false, {}, {}}, control({}, {}, false), control({}, {}, false), 1},
	{"RepliesOfTheWrongType", {true, {}, {{}, "('x',)"}}, control({{1, 1}}, {{}, "(30,)"}),
	 control({{2, 1}}), 2},
	{"Channel0HasNoObjectPath", {true, {"a"}, {}}, control({{0, 1}}), control({{0, 1}}), 0},
	{"ChannelFrom2To31HasNoObjectPath", {true, {"a"}, {}}, control({}), control({}), 0x80000001u},
};

class PlatformSame : public QueryTest, public ::testing::WithParamInterface<SameCase> {
protected:
	void SetUp() override
	{
		QueryTest::SetUp();
		const SameCase &c = GetParam();
		ASSERT_TRUE(services_.set_cache(c.cache));
		ASSERT_TRUE(services_.set_image_control(c.image));
		ASSERT_TRUE(services_.set_video_control(c.video));
	}

	Round round(mirvo_platform *platform)
	{
		const uint32_t channel = GetParam().channel;
		Round r;
		r.streams = streams_text(platform ? mirvo_platform_get_streams(platform)
		                                  : dbus_cache_get_streams());
		r.info = info_text(platform ? mirvo_platform_get_stream_info(platform)
		                            : mirvo_stream_info_get());
		r.framerate = platform ? mirvo_platform_get_max_framerate(platform, channel)
		                       : dbus_get_max_framerate(channel);
		r.logs = take_logs();
		r.calls = services_.take_calls();
		return r;
	}
};

// A handle gives what the queries give, logs what they log and calls the
// services as they do, at its first call (which connects) and at the calls
// after it, on the same connection. Catches a handle's own reading of a
// reply, its own log lines, or a connection that serves one call only.
TEST_P(PlatformSame, AsTheQueries)
{
	const Round expected = round(nullptr);
	PlatformPtr platform(mirvo_platform_new(5000));
	ASSERT_NE(platform, nullptr);
	for (int i = 0; i < 3; ++i) {
		SCOPED_TRACE("round " + std::to_string(i));
		const Round got = round(platform.get());
		EXPECT_EQ(got.streams, expected.streams);
		EXPECT_EQ(got.info, expected.info);
		EXPECT_EQ(got.framerate, expected.framerate);
		EXPECT_EQ(got.logs, expected.logs);
		EXPECT_EQ(got.calls, expected.calls);
	}
}

INSTANTIATE_TEST_SUITE_P(Platform, PlatformSame, ::testing::ValuesIn(kSameCases),
                         mirvo::test::CaseName());

// ---------------------------------------------------------------------------
// A service that takes the call and never answers holds a call for the
// handle's time-out only; the call fails with the line of its failure and
// the reason "Timeout was reached", and the next call once the service
// answers again gets its answer (not the late one of the call before).

enum class Stalled { kCache, kImageControl, kVideoControl };

struct StallCase {
	const char *name;
	Stalled stalled;
	int timeout_ms;
	std::vector<LogLine> logs;
	MIRVO_PRINT_AS_NAME(StallCase)
};

const std::vector<LogLine> kListTimedOut = {{LOG_ERR, "Error getting streams: Timeout was reached"},
                                            {LOG_WARNING, "Failed to get streams"}};

const StallCase kStallCases[] = {
	{"StreamList100ms", Stalled::kCache, 100, kListTimedOut},
	{"StreamList1s", Stalled::kCache, 1000, kListTimedOut},
	// The time is up when the fallback would start: it cannot be made.
	{"ImageControl100ms", Stalled::kImageControl, 100,
	 {{LOG_ERR, "Failed to create VIDEO_CONTROL dbus proxy: Timeout was reached"}}},
	// A failed read is not logged, a timed-out one neither.
	{"VideoControl300ms", Stalled::kVideoControl, 300, {}},
};

class PlatformStall : public QueryTest, public ::testing::WithParamInterface<StallCase> {
protected:
	// The services with the one of the case stalled or not; the list has
	// one entry, channel 1's framerate is 25000 from image control (when it
	// is the stalled one) or from video control.
	void set_services(bool stall)
	{
		const Stalled stalled = GetParam().stalled;
		CacheScript cache{true, {"image/jpeg a=1"}, {}};
		cache.fault.stall = stall && stalled == Stalled::kCache;
		ASSERT_TRUE(services_.set_cache(cache));
		Fault image_fault;
		image_fault.stall = stall && stalled == Stalled::kImageControl;
		ASSERT_TRUE(services_.set_image_control(
			control({{0, 25000}}, image_fault, stalled == Stalled::kImageControl)));
		Fault video_fault;
		video_fault.stall = stall && stalled == Stalled::kVideoControl;
		ASSERT_TRUE(services_.set_video_control(control({{1, 25000}}, video_fault)));
	}

	// The call of the case: the stream list, or channel 1's framerate.
	std::string query(mirvo_platform *platform)
	{
		if (GetParam().stalled == Stalled::kCache)
			return streams_text(mirvo_platform_get_streams(platform));
		return std::to_string(mirvo_platform_get_max_framerate(platform, 1));
	}

	std::string answer() const { return GetParam().stalled == Stalled::kCache ? "[image/jpeg a=1]" : "25000"; }
	std::string failure() const { return GetParam().stalled == Stalled::kCache ? "NULL" : "0"; }
};

TEST_P(PlatformStall, BoundedThenAnswered)
{
	const StallCase &c = GetParam();
	PlatformPtr platform(mirvo_platform_new(c.timeout_ms));
	ASSERT_NE(platform, nullptr);
	set_services(false);
	// Connected first, so that the time-out bounds the call alone here.
	EXPECT_EQ(query(platform.get()), answer());
	set_services(true);
	for (int i = 0; i < 2; ++i) {
		SCOPED_TRACE("stalled call " + std::to_string(i));
		const auto start = std::chrono::steady_clock::now();
		EXPECT_EQ(query(platform.get()), failure());
		// Only a hang is caught here; how close to the time-out a call
		// returns is measured in bench/.
		EXPECT_LT(std::chrono::steady_clock::now() - start,
		          std::chrono::milliseconds(c.timeout_ms) + std::chrono::seconds(10));
		EXPECT_EQ(take_logs(), c.logs);
	}
	set_services(false);
	EXPECT_EQ(query(platform.get()), answer());
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

INSTANTIATE_TEST_SUITE_P(Platform, PlatformStall, ::testing::ValuesIn(kStallCases),
                         mirvo::test::CaseName());

// ---------------------------------------------------------------------------

std::size_t heap_in_use()
{
	if (__sanitizer_get_current_allocated_bytes)
		return __sanitizer_get_current_allocated_bytes();
	return mallinfo2().uordblks;
}

std::set<int> open_descriptors()
{
	std::set<int> fds;
	for (int fd = 0; fd < 1024; ++fd)
		if (fcntl(fd, F_GETFD) >= 0)
			fds.insert(fd);
	return fds;
}

// The descriptors open once two readings 10 ms apart agree (and, given
// `expected`, match it), or after about a second: GLib's and the services'
// threads open descriptors of their own for a moment at any time.
std::set<int> settled_descriptors(const std::set<int> *expected = nullptr)
{
	std::set<int> now = open_descriptors();
	for (int tries = 0; tries < 100; ++tries) {
		usleep(10000);
		std::set<int> again = open_descriptors();
		if (again == now && (!expected || again == *expected))
			return again;
		now = again;
	}
	return now;
}

// Many calls on one handle, with GLib's default main context never run, as
// in a program without a main loop: nothing is queued there, the heap grows
// by far less than a few hundred bytes a call, and the handle holds the same
// descriptors throughout (its socket and its context's, both close-on-exec),
// and none once freed. Catches replies, time-outs or notifications queued on
// the default context, a connection made per call, and signal subscriptions
// or pending replies piling up on the kept one.
TEST_F(QueryTest, ManyCallsOnOneHandleLeaveNothingBehind)
{
	ASSERT_TRUE(services_.set_cache(CacheScript{true, {"image/jpeg a=1", "video/x-h264 b=2"}, {}}));
	ASSERT_TRUE(services_.set_image_control(control({{0, 30000}})));
	const std::set<int> before = settled_descriptors();
	PlatformPtr platform(mirvo_platform_new(5000));
	ASSERT_NE(platform, nullptr);
	EXPECT_EQ(settled_descriptors(&before), before) << "a handle connects at its first call";

	auto round = [&] {
		EXPECT_EQ(mirvo_platform_get_max_framerate(platform.get(), 1), 30000);
		mirvo_stream_info **list = mirvo_platform_get_stream_info(platform.get());
		EXPECT_NE(list, nullptr);
		mirvo_stream_info_free(list);
		services_.take_calls();
	};
	for (int i = 0; i < 20; ++i)
		round();
	const std::set<int> connected = settled_descriptors();
	std::vector<int> added;
	for (int fd : connected)
		if (!before.count(fd))
			added.push_back(fd);
	EXPECT_EQ(added.size(), 2u) << "the socket and the handle's main context";
	for (int fd : added)
		EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;

	const std::size_t heap_before = heap_in_use();
	constexpr int kRounds = 1000;
	for (int i = 0; i < kRounds && !HasFailure(); ++i)
		round();
	EXPECT_FALSE(g_main_context_pending(nullptr)) << "work left on the default main context";
	const long grown = static_cast<long>(heap_in_use()) - static_cast<long>(heap_before);
	EXPECT_LT(grown, 64 * 1024) << grown / (2 * kRounds) << " bytes a call";
	EXPECT_EQ(settled_descriptors(&connected), connected);

	platform.reset();
	EXPECT_EQ(settled_descriptors(&before), before);
	EXPECT_FALSE(g_main_context_pending(nullptr));
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

// A child of fork() holds copies of the handle's descriptors and leaves the
// handle alone, as the header asks; the parent's handle answers while the
// child lives and after it has gone. Catches a handle whose connection a
// child's exit can close or confuse.
TEST_F(QueryTest, HandleAnswersInTheParentAcrossFork)
{
	ASSERT_TRUE(services_.set_image_control(control({{0, 30000}})));
	PlatformPtr platform(mirvo_platform_new(5000));
	ASSERT_EQ(mirvo_platform_get_max_framerate(platform.get(), 1), 30000);
	int go[2];
	ASSERT_EQ(pipe(go), 0);
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		// Holds the copies until told, then ends without running anything
		// (a tool such as valgrind would report the parent's memory as the
		// child's leaks at an exit).
		char byte;
		close(go[1]);
		(void)!read(go[0], &byte, 1);
		kill(getpid(), SIGKILL);
		_exit(0);
	}
	close(go[0]);
	EXPECT_EQ(mirvo_platform_get_max_framerate(platform.get(), 1), 30000);
	close(go[1]);
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
	EXPECT_EQ(mirvo_platform_get_max_framerate(platform.get(), 1), 30000);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

// A process's first query with few descriptors free, each count from none
// up: the call fails as "Too many open files" or answers, and the process
// lives. Catches a connect that leaves GLib too few descriptors for the
// contexts it makes at its first use of tasks and of D-Bus, which ends the
// process (GLib-ERROR, SIGTRAP).
TEST_F(QueryTest, FirstConnectNearTheDescriptorLimitNeverEndsTheProcess)
{
#ifndef MIRVO_FIRST_CONNECT_PROBE
	GTEST_SKIP() << "the probe is a program of the build machine";
#else
	ASSERT_TRUE(services_.set_cache(CacheScript{true, {"image/jpeg a=1"}, {}}));
	bool answered = false;
	for (int spare = MIRVO_FIRST_CONNECT_LEAST_SPARE; spare <= 10; ++spare) {
		SCOPED_TRACE("spare descriptors: " + std::to_string(spare));
		const std::string command =
			std::string(MIRVO_FIRST_CONNECT_PROBE) + " " + std::to_string(spare) + " 2>/dev/null";
		FILE *probe = popen(command.c_str(), "r");
		ASSERT_NE(probe, nullptr);
		char line[16] = "";
		const bool read_line = fgets(line, sizeof line, probe) != nullptr;
		const int status = pclose(probe);
		ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
		ASSERT_TRUE(read_line);
		answered = answered || std::string(line) == "list\n";
	}
	EXPECT_TRUE(answered) << "no count of spare descriptors was enough";
#endif
}

// GLib's shared task pool held busy by the application, more jobs queued
// than it ever runs at once, each blocked until the call has returned: a
// handle connects and answers all the same. Catches a connect that runs in
// that pool, which waits behind the jobs past the handle's time-out (and,
// the connect cancelled, still waits for the pool to run it).
TEST_F(QueryTest, ConnectsWhileGLibsTaskPoolIsBusy)
{
	ASSERT_TRUE(services_.set_cache(CacheScript{true, {"image/jpeg a=1"}, {}}));
	struct Jobs {
		std::mutex lock;
		std::condition_variable changed;
		bool released = false;
		int finished = 0;
		int completed = 0;  // on `context`, in this thread
	} jobs;
	constexpr int kJobs = 340;  // beyond the most threads GLib gives the pool
	GMainContext *context = g_main_context_new();
	g_main_context_push_thread_default(context);
	for (int i = 0; i < kJobs; ++i) {
		GTask *task = g_task_new(
			nullptr, nullptr,
			[](GObject *, GAsyncResult *, gpointer data) { ++static_cast<Jobs *>(data)->completed; },
			&jobs);
		g_task_set_task_data(task, &jobs, nullptr);
		g_task_run_in_thread(task, [](GTask *job, gpointer, gpointer data, GCancellable *) {
			auto *held = static_cast<Jobs *>(data);
			std::unique_lock<std::mutex> lock(held->lock);
			held->changed.wait(lock, [&] { return held->released; });
			++held->finished;
			held->changed.notify_all();
			lock.unlock();
			g_task_return_boolean(job, TRUE);
		});
		g_object_unref(task);
	}
	g_main_context_pop_thread_default(context);
	// Against a hang: the jobs are let go after a while whatever happens.
	std::thread watchdog([&] {
		std::unique_lock<std::mutex> lock(jobs.lock);
		jobs.changed.wait_for(lock, std::chrono::seconds(60), [&] { return jobs.released; });
		jobs.released = true;
		jobs.changed.notify_all();
	});

	PlatformPtr platform(mirvo_platform_new(5000));
	const std::string got = streams_text(mirvo_platform_get_streams(platform.get()));
	bool released_first;
	{
		std::lock_guard<std::mutex> lock(jobs.lock);
		released_first = jobs.released;
		jobs.released = true;
		jobs.changed.notify_all();
	}
	EXPECT_EQ(got, "[image/jpeg a=1]");
	EXPECT_FALSE(released_first) << "the call returned only once the pool was free";
	platform.reset();
	watchdog.join();
	{
		std::unique_lock<std::mutex> lock(jobs.lock);
		EXPECT_TRUE(jobs.changed.wait_for(lock, std::chrono::seconds(120),
		                                  [&] { return jobs.finished == kJobs; }));
	}
	// The jobs' completions, on their own context.
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (jobs.completed < kJobs && std::chrono::steady_clock::now() < until) {
		if (!g_main_context_iteration(context, FALSE))
			usleep(1000);
	}
	EXPECT_EQ(jobs.completed, kJobs);
	g_main_context_unref(context);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

// A handle made in a child of fork() that did not exec(), after the parent
// used one (so that GLib's D-Bus thread and the pool's threads exist in the
// parent only): its call fails at its time-out instead of waiting for work
// that no thread of the child runs, and freeing it returns. The child tells
// through a pipe; it ends by SIGKILL, as above.
TEST_F(QueryTest, HandleMadeInAForkChildReturns)
{
	ASSERT_TRUE(services_.set_cache(CacheScript{true, {"image/jpeg a=1"}, {}}));
	PlatformPtr platform(mirvo_platform_new(5000));
	ASSERT_EQ(streams_text(mirvo_platform_get_streams(platform.get())), "[image/jpeg a=1]");
	// A child of fork() inherits every lock another thread holds at the fork
	// and can hang on it for good, whatever the library does: give GLib's
	// threads and the stand-in's, still finishing the call just answered or
	// an earlier test's pool jobs (slowly under valgrind), time to go idle.
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	int told[2];
	ASSERT_EQ(pipe(told), 0);
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		close(told[0]);
		mirvo_platform *own = mirvo_platform_new(300);
		char **streams = mirvo_platform_get_streams(own);
		g_strfreev(streams);
		mirvo_platform_free(own);
		const char byte = 'r';
		(void)!write(told[1], &byte, 1);
		kill(getpid(), SIGKILL);
		_exit(0);
	}
	close(told[1]);
	pollfd returned{told[0], POLLIN, 0};
	// Only a hang is caught here.
	const int ready = poll(&returned, 1, 60000);
	char byte = 0;
	EXPECT_TRUE(ready == 1 && read(told[0], &byte, 1) == 1 && byte == 'r')
		<< "the child's call or free did not return";
	close(told[0]);
	kill(child, SIGKILL);
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_EQ(streams_text(mirvo_platform_get_streams(platform.get())), "[image/jpeg a=1]");
	take_logs();
}

// A NULL handle fails every call with its failure value, quietly; freeing
// it does nothing. In C++ an empty Platform does the same.
TEST_F(QueryTest, NullHandleFailsEveryCall)
{
	EXPECT_EQ(mirvo_platform_get_streams(nullptr), nullptr);
	EXPECT_EQ(mirvo_platform_get_stream_info(nullptr), nullptr);
	EXPECT_EQ(mirvo_platform_get_max_framerate(nullptr, 1), 0);
	EXPECT_EQ(mirvo_platform_open_native(nullptr, 1, 64, 64), nullptr);
	mirvo_platform_free(nullptr);

	mirvo::Platform empty;
	EXPECT_FALSE(empty);
	EXPECT_EQ(empty.streams().size(), 0u);
	EXPECT_EQ(empty.max_framerate(1), 0);
	EXPECT_FALSE(empty.open_native(1, 64, 64));
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

// mirvo::Platform owns its handle: made with a time-out, its list iterable,
// moved without a second free (which ASan and valgrind would report).
TEST_F(QueryTest, CppPlatform)
{
	ASSERT_TRUE(services_.set_cache(CacheScript{true, {"image/jpeg a=1", "video/x-h264"}, {}}));
	ASSERT_TRUE(services_.set_image_control(control({{0, 30000}})));
	mirvo::Platform platform(std::chrono::seconds(5));
	ASSERT_TRUE(platform);
	std::vector<std::string> entries;
	for (const auto &entry : platform.streams())
		entries.push_back(std::string(entry.media_type()) + "/" +
		                  (entry.properties() ? entry.properties() : "(none)"));
	EXPECT_EQ(entries, (std::vector<std::string>{"image/jpeg/a=1", "video/x-h264/(none)"}));
	mirvo::Platform moved = std::move(platform);
	EXPECT_FALSE(platform);
	EXPECT_EQ(moved.max_framerate(1), 30000);
	mirvo::Platform assigned(std::chrono::milliseconds(-1));
	assigned = std::move(moved);
	EXPECT_EQ(assigned.max_framerate(1), 30000);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

} // namespace
} // namespace mirvo::test
