// SPDX-License-Identifier: MIT
// The event-loop example (examples/mirvo-event-loop.c) run as a program
// against the daemon stand-in: it gets its frames while its timer keeps
// firing, also when the daemon stalls in the middle of the stream, and
// reopens a stream whose daemon has stopped sending.
#include "tests/support/daemon_fixture.h"

#include <glib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace mirvo::test {
namespace {

struct ExampleRun {
	int status = -1;
	std::string out;
	std::string err;
};

// Runs the example with `args`, its connections to the daemon's path led to
// the stand-in by the preloaded socket redirection. `timeout` ends it should
// it hang.
ExampleRun run_example(const std::string &daemon_socket, std::vector<std::string> args)
{
	std::vector<std::string> words = {"timeout", "60", MIRVO_EVENT_LOOP};
	words.insert(words.end(), args.begin(), args.end());
	std::vector<char *> argv;
	for (std::string &word : words)
		argv.push_back(word.data());
	argv.push_back(nullptr);

	gchar **env = g_get_environ();
	env = g_environ_setenv(env, "LD_PRELOAD", MIRVO_SIM_PRELOAD, TRUE);
	env = g_environ_setenv(env, "MIRVO_SIM_DAEMON_SOCKET", daemon_socket.c_str(), TRUE);
	// In a sanitizer build the stand-in is preloaded ahead of the sanitizer
	// runtime, which ASan would otherwise refuse.
	const gchar *asan = g_environ_getenv(env, "ASAN_OPTIONS");
	std::string asan_options =
	    std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
	env = g_environ_setenv(env, "ASAN_OPTIONS", asan_options.c_str(), TRUE);

	ExampleRun run;
	gchar *out = nullptr, *err = nullptr;
	gint wait_status = 0;
	GError *error = nullptr;
	if (!g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
	                  &wait_status, &error)) {
		ADD_FAILURE() << "cannot run the example: " << error->message;
		g_error_free(error);
	} else {
		run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
	}
	run.out = out ? out : "";
	run.err = err ? err : "";
	g_free(out);
	g_free(err);
	g_strfreev(env);
	return run;
}

using EventLoopExample = DaemonTest;

// The first session stalls forever before its fourth frame: the example's
// timer keeps firing, notices the stall and reopens; later sessions stall
// briefly (well below the example's limit) and the example waits them out.
// Catches a main loop blocked by a frame call (no ticks during the stall,
// or the program hanging), and a stall not recovered from. A loaded machine
// may add a reopen of its own; only the first session stalls for good.
TEST_F(EventLoopExample, SurvivesAStallingDaemon)
{
	using std::chrono::milliseconds;
	auto opened = std::make_shared<std::atomic<int>>(0);
	daemon_->choose_scripts([opened](const std::string &) {
		sim::SessionScript session;
		if ((*opened)++ == 0)
			session.delivery = sim::stall_at({{3, 0, std::chrono::hours(1)}});
		else
			session.delivery =
			    sim::stall_at({{1, 0, milliseconds(200)}, {2, 10, milliseconds(100)}});
		return session;
	});

	ExampleRun run = run_example(daemon_->path(), {"-n", "10", "-s", "1500"});
	ASSERT_EQ(run.status, 0) << run.out << run.err;
	long frames = -1, ticks = -1, reopens = -1;
	std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
	ASSERT_EQ(std::sscanf(last.c_str(), "%ld frames, %ld ticks, %ld reopens", &frames, &ticks,
	                      &reopens),
	          3)
	    << run.out;
	EXPECT_EQ(frames, 10);
	EXPECT_GE(reopens, 1) << run.out;
	// 1500 ms of the first stall alone are 30 ticks of 50 ms.
	EXPECT_GE(ticks, 20) << run.out;
	EXPECT_NE(run.out.find("reopening the stream: no frame for too long"), std::string::npos)
	    << run.out;
	EXPECT_EQ(opened->load(), reopens + 1);
	EXPECT_GE(ended_sessions(reopens + 1).size(), std::size_t(reopens + 1));
}

} // namespace
} // namespace mirvo::test
