// SPDX-License-Identifier: MIT
#include "tests/sim/simulator_fixture.h"

#include "sim/control/control_protocol.h"

#include <dirent.h>
#include <glib/gstdio.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace mirvo::test {
namespace {

// A line the command owes comes well within this, even in a sanitizer build.
constexpr int kLineTimeoutMs = 60000;

// mirvo-sim with `args`, as a vector for g_spawn (g_strfreev releases it),
// behind the words of `front`.
gchar **simulator_command(const std::vector<std::string> &args,
                          const std::vector<std::string> &front = {})
{
	// The two extra slots are for the program path and the closing null. With four front words and
	// three arguments that is 4 + 3 + 2 = 9 slots, and g_new0 has already zeroed the last one.
	gchar **argv = g_new0(gchar *, front.size() + args.size() + 2);
	std::size_t at = 0;
	for (const std::string &word : front)
		argv[at++] = g_strdup(word.c_str());
	argv[at++] = g_strdup(MIRVO_SIM);
	for (const std::string &word : args)
		argv[at++] = g_strdup(word.c_str());
	return argv;
}

// Everything under `folder`, recursively.
std::vector<std::string> entries_under(const std::string &folder)
{
	std::vector<std::string> found;
	GDir *dir = g_dir_open(folder.c_str(), 0, nullptr);
	if (!dir)
		return found;
	// GLib leaves "." and ".." out of the names it gives, so the recursion cannot loop back on
	// itself.
	while (const gchar *name = g_dir_read_name(dir)) {
		std::string path = folder + "/" + name;
		found.push_back(path);
		if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))
			for (const std::string &inner : entries_under(path))
				found.push_back(inner);
	}
	g_dir_close(dir);
	return found;
}

// Processes whose command line mentions `text`.
int processes_mentioning(const std::string &text)
{
	int count = 0;
	DIR *proc = opendir("/proc");
	while (dirent *entry = proc ? readdir(proc) : nullptr) {
		if (!g_ascii_isdigit(entry->d_name[0]))
			continue;
		std::string cmdline = read_file(std::string("/proc/") + entry->d_name + "/cmdline");
		// The kernel separates the arguments with null bytes. As spaces they let a text that spans
		// two arguments match too.
		for (char &c : cmdline)
			if (c == '\0')
				c = ' ';
		if (cmdline.find(text) != std::string::npos)
			++count;
	}
	if (proc)
		closedir(proc);
	return count;
}

// Folds both ways of ending into one number, as a shell does: exit 3 stays 3, death by SIGKILL (9)
// becomes 137.
int status_of(int wait_status)
{
	return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

} // namespace

// Read in one go with GLib, which reports a failed read instead of throwing:
// a process's cmdline read while it ends fails with ESRCH.
std::string read_file(const std::string &path)
{
	gchar *contents = nullptr;
	gsize length = 0;
	if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
		return std::string();
	// The explicit length keeps null bytes inside the text, which command lines and binary frames
	// contain.
	std::string text(contents, length);
	g_free(contents);
	return text;
}

// Ends a program that a test left running, for example after a failed ASSERT. finish() sets pid_
// to 0, so nothing is signalled twice.
RunningSimulator::~RunningSimulator()
{
	if (pid_ > 0) {
		kill(pid_, SIGTERM);
		finish();
	}
}

void RunningSimulator::signal(int signal_number)
{
	// A pid of 0 would make kill() signal the test's own process group.
	if (pid_ > 0)
		kill(pid_, signal_number);
}

void RunningSimulator::send(const std::string &line)
{
	std::string text = line + "\n";
	const char *data = text.data();
	std::size_t left = text.size();
	while (left > 0) {
		ssize_t n = write(in_, data, left);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		// A pipe may take only part of the line, so the next round goes on from the first
		// unwritten byte.
		data += n;
		left -= static_cast<std::size_t>(n);
	}
}

// Returns one line without its newline and keeps what was read beyond it: after reading
// "frame\nlog" it returns "frame" and leaves "log" for the next call. An empty result means an
// empty line, the end of the output or a timeout.
std::string RunningSimulator::next_line()
{
	for (;;) {
		std::size_t end = buffered_.find('\n');
		if (end != std::string::npos) {
			std::string line = buffered_.substr(0, end);
			buffered_.erase(0, end + 1);
			return line;
		}
		pollfd ready{out_, POLLIN, 0};
		// The time limit starts anew for each read, so it bounds the silence, not the whole line.
		if (poll(&ready, 1, kLineTimeoutMs) != 1)
			return "";
		char buffer[4096];
		ssize_t n = read(out_, buffer, sizeof(buffer));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return "";
		buffered_.append(buffer, static_cast<std::size_t>(n));
	}
}

// The order matters: closing the input tells the program that no more lines come, draining the
// output keeps it from blocking on a full pipe, and only then is it waited for. Returns -1 if
// nothing is running, so also on a second call.
int RunningSimulator::finish(std::string *rest_of_output)
{
	if (pid_ <= 0)
		return -1;
	if (in_ >= 0)
		close(in_);
	in_ = -1;
	std::string rest;
	// Output already read but not yet handed out by next_line() comes first.
	rest.swap(buffered_);
	for (;;) {
		pollfd ready{out_, POLLIN, 0};
		if (poll(&ready, 1, kLineTimeoutMs) != 1)
			break;
		char buffer[4096];
		ssize_t n = read(out_, buffer, sizeof(buffer));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		rest.append(buffer, static_cast<std::size_t>(n));
	}
	if (rest_of_output)
		*rest_of_output = rest;
	close(out_);
	out_ = -1;
	int wait_status = 0;
	while (waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
	}
	g_spawn_close_pid(pid_);
	pid_ = 0;
	return status_of(wait_status);
}

int RunningSimulator::finish_within(int seconds)
{
	if (pid_ <= 0)
		return -1;
	if (in_ >= 0)
		close(in_);
	in_ = -1;
	for (int waited_ms = 0; waited_ms < seconds * 1000; waited_ms += 50) {
		int wait_status = 0;
		if (waitpid(pid_, &wait_status, WNOHANG) == pid_) {
			close(out_);
			out_ = -1;
			g_spawn_close_pid(pid_);
			pid_ = 0;
			return status_of(wait_status);
		}
		usleep(50 * 1000);
	}
	kill(pid_, SIGKILL);
	finish();
	return -1;
}

void Simulator::SetUp()
{
	dir_ = std::make_unique<TempDir>("mirvo-sim-test");
	work_ = dir_->path();
	ASSERT_FALSE(work_.empty());
	// A folder of its own for temporary files, so that leftovers can be told from the files a test
	// writes into work_.
	tmp_ = work_ + "/tmp";
	ASSERT_EQ(g_mkdir(tmp_.c_str(), 0700), 0);
}

void Simulator::TearDown()
{
	dir_.reset();
}

gchar **Simulator::environment(const Settings &settings) const
{
	gchar **env = g_get_environ();
	// g_environ_setenv takes over the array and may move it, so its result has to replace env. The
	// settings come afterwards and can override TMPDIR.
	env = g_environ_setenv(env, "TMPDIR", tmp_.c_str(), TRUE);
	for (const auto &[name, value] : settings)
		env = g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
	// mirvo-sim itself, built with AddressSanitizer in a sanitizer build,
	// starts with the application's LD_PRELOAD ahead of its runtime when a
	// test gives one: the runtime's link order check is for mirvo-sim's own
	// start only, COMMAND's is mirvo-sim's business.
	if (g_environ_getenv(env, "LD_PRELOAD")) {
		const gchar *asan = g_environ_getenv(env, "ASAN_OPTIONS");
		// Appended to options already set: "a=1" becomes "a=1:verify_asan_link_order=0", and with
		// none set there is no leading colon.
		std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
		                      "verify_asan_link_order=0";
		env = g_environ_setenv(env, "ASAN_OPTIONS", options.c_str(), TRUE);
	}
	return env;
}

RunResult Simulator::run(const std::vector<std::string> &args, const Settings &settings)
{
	return run_within(0, args, settings);
}

RunResult Simulator::run_within(int seconds, const std::vector<std::string> &args,
                                const Settings &settings)
{
	std::vector<std::string> front;
	// After the given seconds timeout sends SIGTERM, and SIGKILL 10 seconds later if that did not
	// help. With 0 the command runs without a limit.
	if (seconds > 0)
		front = {"timeout", "-k", "10", std::to_string(seconds)};
	gchar **argv = simulator_command(args, front);
	gchar **env = environment(settings);
	gchar *out = nullptr, *err = nullptr;
	gint wait_status = 0;
	GError *error = nullptr;
	RunResult result;
	// The search path is needed because "timeout" is given without a folder.
	if (!g_spawn_sync(work_.c_str(), argv, env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
	                  &err, &wait_status, &error)) {
		ADD_FAILURE() << "cannot run mirvo-sim: " << error->message;
		g_error_free(error);
	} else {
		result.status = status_of(wait_status);
	}
	result.out = out ? out : "";
	result.err = err ? err : "";
	g_free(out);
	g_free(err);
	g_strfreev(env);
	g_strfreev(argv);
	return result;
}

void Simulator::start(const std::vector<std::string> &args, RunningSimulator *running,
                      const Settings &settings)
{
	gchar **argv = simulator_command(args);
	gchar **env = environment(settings);
	GError *error = nullptr;
	// The child is left unreaped so that finish() can collect its status with waitpid(). Its
	// standard error is not piped and goes where the test's own does.
	if (!g_spawn_async_with_pipes(work_.c_str(), argv, env, G_SPAWN_DO_NOT_REAP_CHILD,
	                              nullptr, nullptr, &running->pid_, &running->in_, &running->out_,
	                              nullptr, &error)) {
		ADD_FAILURE() << "cannot run mirvo-sim: " << error->message;
		g_error_free(error);
	}
	g_strfreev(env);
	g_strfreev(argv);
}

std::string Simulator::start_with_control(const std::string &then, RunningSimulator *running)
{
	start({"--", "sh", "-c",
	       std::string("echo \"$") + mirvo::sim::control::kSocketVariable + "\"; " + then},
	      running);
	return running->next_line();
}

// Meant for after the simulator has ended, since a running one may still have files in tmp_ or
// processes that name it.
void Simulator::expect_nothing_left_behind()
{
	EXPECT_EQ(entries_under(tmp_), std::vector<std::string>{});
	EXPECT_EQ(processes_mentioning(tmp_), 0) << "a bus or daemon outlived the simulator";
}

} // namespace mirvo::test
