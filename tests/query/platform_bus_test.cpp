// SPDX-License-Identifier: MIT
// A handle's connection while the bus itself goes away or hangs: restarted
// under an application's GLib main loop, the handle connects again at the
// next call and fails only the calls made while the bus was away; frozen, a
// connect and a call each end at the handle's time-out, and freeing the
// handle does not wait for the bus. A program of its own: its bus is
// stopped and frozen under it.
#include "tests/query/query_fixture.h"
#include "tests/support/term_watch.h"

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

const sim::CacheScript kOneStream{true, {"image/jpeg a=1"}, {}};

// What the calls of a main loop's timer saw, in order: "list" for a stream
// list, "none" for a failure.
struct Timeline {
	mirvo_platform *platform;
	sim::PlatformServices *services;
	GMainLoop *loop;
	int tick = 0;
	std::vector<std::string> seen;
	std::vector<std::vector<LogLine>> logs; // per tick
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
	t->logs.push_back(take_logs());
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
	// The two calls without a bus fail as a connect that cannot be made; the
	// first of them may still find the old connection open (the bus's close
	// not yet seen) and fail as a call on it instead.
	auto starts = [](const LogLine &line, const char *prefix) {
		return line.priority == LOG_ERR && line.text.rfind(prefix, 0) == 0;
	};
	auto connect_failed = [&](const std::vector<LogLine> &lines) {
		return lines.size() == 1 && starts(lines[0], "Failed to create CACHE dbus proxy: ");
	};
	auto call_failed = [&](const std::vector<LogLine> &lines) {
		return lines.size() == 2 && starts(lines[0], "Error getting streams: ") &&
		       lines[1].priority == LOG_WARNING && lines[1].text == "Failed to get streams";
	};
	ASSERT_EQ(timeline.logs.size(), 7u);
	for (int tick : {0, 1, 4, 5, 6})
		EXPECT_EQ(timeline.logs[tick], std::vector<LogLine>{}) << "tick " << tick;
	EXPECT_TRUE(connect_failed(timeline.logs[2]) || call_failed(timeline.logs[2]));
	EXPECT_TRUE(connect_failed(timeline.logs[3]));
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
