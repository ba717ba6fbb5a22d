// SPDX-License-Identifier: MIT
// A handle's connection while the bus itself goes away or hangs: restarted
// under an application's GLib main loop, the handle connects again at the
// next call and fails only the calls made while the bus was away; frozen, a
// connect and a call each end at the handle's time-out, and freeing the
// handle does not wait for the bus. A program of its own: its bus is
// stopped and frozen under it.
#include "tests/query/query_fixture.h"

#include "mirvo.h"

#include <gio/gio.h>
#include <signal.h>
#include <syslog.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace mirvo::test {
namespace {

SystemBus *const kBus = static_cast<SystemBus *>(
	::testing::AddGlobalTestEnvironment(new SystemBus()));

struct PlatformFree {
	void operator()(mirvo_platform *platform) const { mirvo_platform_free(platform); }
};
using PlatformPtr = std::unique_ptr<mirvo_platform, PlatformFree>;

// Counts SIGTERM for as long as it lives, instead of letting it end the test.
class TermWatch {
public:
	TermWatch()
	{
		received_ = 0;
		struct sigaction action {};
		action.sa_handler = [](int) { ++received_; };
		sigemptyset(&action.sa_mask);
		sigaction(SIGTERM, &action, &previous_);
	}
	~TermWatch() { sigaction(SIGTERM, &previous_, nullptr); }
	static int received() { return received_; }

private:
	static inline volatile sig_atomic_t received_ = 0;
	struct sigaction previous_ {};
};

const sim::CacheScript kOneStream{true, {"image/jpeg a=1"}, {}};

// What the calls of a main loop's timer saw, in order: "list" for a stream
// list, "none" for a failure.
struct Timeline {
	mirvo_platform *platform;
	sim::PlatformServices *services;
	GMainLoop *loop;
	int tick = 0;
	std::vector<std::string> seen;
	std::vector<LogLine> logs;
};

// Ticks 0 and 1 with the bus, 2 and 3 without, then the bus is back.
gboolean on_tick(gpointer data)
{
	auto *t = static_cast<Timeline *>(data);
	if (t->tick == 2) {
		t->services->stop();
		kBus->stop_daemon();
	} else if (t->tick == 4) {
		kBus->restart_daemon();
		std::string error;
		EXPECT_TRUE(t->services->start(SystemBus::address(), &error)) << error;
		EXPECT_TRUE(t->services->set_cache(kOneStream));
	}
	char **streams = mirvo_platform_get_streams(t->platform);
	t->seen.push_back(streams ? "list" : "none");
	g_strfreev(streams);
	for (LogLine &line : take_logs())
		t->logs.push_back(line);
	if (++t->tick < 7)
		return G_SOURCE_CONTINUE;
	g_main_loop_quit(t->loop);
	return G_SOURCE_REMOVE;
}

// Catches a handle left on a closed connection for good, one that needs the
// application's main loop to notice the close, and one whose connection ends
// the process (SIGTERM) when the loop runs after the bus went away.
TEST_F(QueryTest, ReconnectsAfterABusRestartUnderAMainLoop)
{
	ASSERT_TRUE(services_.set_cache(kOneStream));
	TermWatch term;
	PlatformPtr platform(mirvo_platform_new(2000));
	GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
	Timeline timeline{platform.get(), &services_, loop, 0, {}, {}};
	g_timeout_add(20, on_tick, &timeline);
	g_main_loop_run(loop);
	g_main_loop_unref(loop);

	EXPECT_EQ(timeline.seen, (std::vector<std::string>{"list", "list", "none", "none", "list",
	                                                    "list", "list"}));
	// The two calls without a bus could not connect.
	ASSERT_EQ(timeline.logs.size(), 2u);
	for (const LogLine &line : timeline.logs) {
		EXPECT_EQ(line.priority, LOG_ERR);
		EXPECT_EQ(line.text.rfind("Failed to create CACHE dbus proxy: ", 0), 0u) << line.text;
	}
	EXPECT_EQ(TermWatch::received(), 0);
}

// A bus that has hung: it takes the connection on its socket and answers
// nothing. A handle that has to connect gives up at its time-out, with the
// proxy line; one already connected gives up its call there. Either handle
// is freed at once, the bus still frozen, and once the bus goes on a handle
// answers again.
struct FrozenCase {
	const char *name;
	bool connected_first;
	std::vector<LogLine> logs;
	MIRVO_PRINT_AS_NAME(FrozenCase)
};

const FrozenCase kFrozenCases[] = {
	{"WhileConnecting", false,
	 {{LOG_ERR, "Failed to create CACHE dbus proxy: Timeout was reached"}}},
	{"WhileCalling", true,
	 {{LOG_ERR, "Error getting streams: Timeout was reached"}, {LOG_WARNING, "Failed to get streams"}}},
};

class FrozenBus : public QueryTest, public ::testing::WithParamInterface<FrozenCase> {};

TEST_P(FrozenBus, CallEndsAtTheTimeOut)
{
	const FrozenCase &c = GetParam();
	ASSERT_TRUE(services_.set_cache(kOneStream));
	PlatformPtr platform(mirvo_platform_new(200));
	if (c.connected_first) {
		char **streams = mirvo_platform_get_streams(platform.get());
		EXPECT_NE(streams, nullptr);
		g_strfreev(streams);
	}
	kBus->freeze_daemon(true);
	const auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(mirvo_platform_get_streams(platform.get()), nullptr);
	// A generous bound, to catch a hang only.
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
	EXPECT_EQ(take_logs(), c.logs);
	platform.reset();
	kBus->freeze_daemon(false);

	platform.reset(mirvo_platform_new(5000));
	char **streams = mirvo_platform_get_streams(platform.get());
	ASSERT_NE(streams, nullptr);
	EXPECT_STREQ(streams[0], "image/jpeg a=1");
	g_strfreev(streams);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

INSTANTIATE_TEST_SUITE_P(Platform, FrozenBus, ::testing::ValuesIn(kFrozenCases),
                         mirvo::test::CaseName());

} // namespace
} // namespace mirvo::test
