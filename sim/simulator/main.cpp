// SPDX-License-Identifier: MIT
// mirvo-sim [OPTIONS] [--] COMMAND [ARGS...]
// mirvo-sim --control SOCKET FAULT...
//
// Runs COMMAND on a simulated camera: a private system bus carrying the
// stream cache, image control and video control services, the streaming
// daemon on a private socket, and the camera driver's device nodes emulated
// inside COMMAND by a preloaded library, which also echoes COMMAND's system
// log lines to the simulator's log. Exits with COMMAND's status and leaves
// nothing behind. Faults of the camera file run on their timeline; more are
// taken on a control socket while COMMAND runs, which the second form sends
// to.
#include "sim/control/control_client.h"
#include "sim/control/control_protocol.h"
#include "sim/simulator/camera.h"
#include "sim/simulator/fault_engine.h"
#include "sim/simulator/launch.h"
#include "sim/simulator/log.h"
#include "sim/simulator/options.h"
#include "sim/simulator/platform.h"
#include "sim/simulator/private_bus.h"
#include "sim/simulator/process_tree.h"
#include "sim/simulator/run_folder.h"
#include "sim/simulator/text.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

using mirvo::sim::Camera;
using mirvo::sim::Log;

int fail(const std::string &message)
{
	std::fprintf(stderr, "mirvo-sim: %s\n", message.c_str());
	return 2;
}

// The platform's parts as the faults stop and start them.
class FaultedPlatform : public mirvo::sim::FaultPlatform {
public:
	FaultedPlatform(mirvo::sim::Platform &platform, mirvo::sim::PrivateBus &bus, std::string folder,
	                Log &log)
		: platform_(platform), bus_(bus), folder_(std::move(folder)), log_(log)
	{
	}

	void set_daemon_running(bool running) override
	{
		std::string error;
		if (!running)
			platform_.stop_daemon();
		else if (!platform_.start_daemon(&error))
			log_.say(error);
	}
	void hang_up(const std::string &stream) override { platform_.hang_up(stream); }
	void set_bus_running(bool running) override
	{
		std::string error;
		if (!running) {
			bus_.stop();
			platform_.stop_services();
		} else if (!bus_.start(folder_, &error) ||
		           !platform_.start_services(bus_.address(), &error)) {
			log_.say("the bus does not start again: " + error);
		}
	}
	void set_service(mirvo::sim::BusService service, bool present, const std::string &error,
	                 bool stalled) override
	{
		platform_.set_service(service, present, error, stalled);
	}
	void set_stream_listed(const std::string &stream, bool listed) override
	{
		platform_.set_stream_listed(stream, listed);
	}

private:
	mirvo::sim::Platform &platform_;
	mirvo::sim::PrivateBus &bus_;
	std::string folder_;
	Log &log_;
};

// mirvo-sim --control SOCKET FAULT...: sends one command, prints the reply.
// Status 0 when it was taken, 1 when refused, 2 when nobody answers or the
// words are no command to send.
int send_control(const char *path, const std::vector<std::string> &words)
{
	using mirvo::sim::control::Answer;
	std::string line;
	for (std::size_t i = 0; i < words.size(); ++i) {
		// The socket reads a line as one command: a word that breaks the
		// line would send a second one, whose answer nobody would see.
		const std::size_t at = words[i].find_first_of(std::string("\n\r\0", 3));
		if (at != std::string::npos)
			return fail("the command's word " + std::to_string(i + 1) + " holds " +
			            (words[i][at] == '\n'   ? "a line break"
			             : words[i][at] == '\r' ? "a carriage return"
			                                    : "a NUL byte") + ": \"" +
			            mirvo::sim::escaped(words[i]) +
			            "\"; a command is one line, sent on its own: nothing was sent");
		line += (line.empty() ? "" : " ") + words[i];
	}
	if (line.empty())
		return fail("no command to send: mirvo-sim --control SOCKET COMMAND");
	const Answer answer = mirvo::sim::control::send_command(path, line);
	switch (answer.outcome) {
	case Answer::kTaken:
		std::printf("%s\n", answer.text.c_str());
		return 0;
	case Answer::kRefused:
		std::fprintf(stderr, "mirvo-sim: %s\n", answer.text.c_str());
		return 1;
	case Answer::kBadPath:
		return fail(std::string("not a control socket: ") + path);
	case Answer::kUnreachable:
		return fail(std::string("cannot reach the control socket ") + path + ": " +
		            std::strerror(answer.error));
	case Answer::kTimedOut:
		return fail(std::string("nobody answers on the control socket ") + path + " within " +
		            std::to_string(mirvo::sim::control::kAnswerWait.count()) + " s");
	case Answer::kNoAnswer:
		break;
	}
	return fail(std::string("no answer on the control socket ") + path);
}

std::vector<std::string> child_environment(const mirvo::sim::Platform &platform,
                                           const mirvo::sim::FaultEngine &faults,
                                           const std::string &bus_address,
                                           const std::string &log_socket, bool verbose)
{
	std::vector<std::string> env;
	const char *preload = nullptr;
	for (char **entry = environ; *entry; ++entry) {
		if (g_str_has_prefix(*entry, "LD_PRELOAD="))
			preload = *entry + 11;
		else if (!g_str_has_prefix(*entry, "DBUS_SYSTEM_BUS_ADDRESS=") &&
		         !g_str_has_prefix(*entry, "MIRVO_SIM_"))
			env.emplace_back(*entry);
	}
	std::string preloads = platform.preload_libraries();
	if (preload && *preload)
		preloads += std::string(":") + preload;
	env.push_back("LD_PRELOAD=" + preloads);
	env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + bus_address);
	for (const std::string &setting : platform.environment())
		env.push_back(setting);
	env.push_back(std::string(mirvo::sim::control::kSocketVariable) + "=" + faults.control_path());
	env.push_back("MIRVO_SIM_CAMERA_FAULTS=" + faults.board_path());
	env.push_back("MIRVO_SIM_LOG_SOCKET=" + log_socket);
	if (verbose)
		env.push_back("MIRVO_SIM_VERBOSE=1");
	return env;
}

// How long COMMAND has to end after the stop signal passed on to it.
constexpr std::chrono::seconds kStopGrace{5};

// A stop signal already waiting, or 0.
int pending_stop_signal(const sigset_t &stop_signals)
{
	sigset_t pending;
	if (sigpending(&pending) != 0)
		return 0;
	for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
		if (sigismember(&pending, signal_number) && sigismember(&stop_signals, signal_number))
			return signal_number;
	return 0;
}

// Runs the command with the first stop signal passed on to it; a second
// one, or kStopGrace without its end, kills it and every process it started.
// Returns its status in the shell's terms (128 + signal for a command killed
// by a signal).
int run_command(char **command, const std::vector<std::string> &env, const sigset_t &stop_signals,
                Log &log)
{
	std::vector<char *> envp;
	for (const std::string &entry : env)
		envp.push_back(const_cast<char *>(entry.c_str()));
	envp.push_back(nullptr);

	// Looked up before the fork: the child only execs.
	gchar *found = std::strchr(command[0], '/') ? g_strdup(command[0])
	                                              : g_find_program_in_path(command[0]);
	if (!found) {
		log.error(std::string("cannot run ") + command[0] + ": " + std::strerror(ENOENT));
		return 127;
	}
	const std::string program = found;
	g_free(found);
	int failed_pipe[2];
	if (pipe2(failed_pipe, O_CLOEXEC) != 0) {
		log.error(std::string("cannot run ") + command[0] + ": " + std::strerror(errno));
		return 127;
	}
	const pid_t parent = getpid();
	pid_t child = fork();
	if (child == 0) {
		// COMMAND must not outlive a simulator that is killed, which
		// cannot stop it: the kernel ends it then.
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		if (getppid() != parent)
			_exit(127);
		struct sigaction defaults {};
		defaults.sa_handler = SIG_DFL;
		for (int signal_number = 1; signal_number < NSIG; ++signal_number)
			sigaction(signal_number, &defaults, nullptr);
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		execve(program.c_str(), command, envp.data());
		const int error = errno;
		(void)!write(failed_pipe[1], &error, sizeof(error));
		_exit(127);
	}
	close(failed_pipe[1]);
	int spawned = child < 0 ? errno : 0;
	if (child > 0) {
		int error = 0;
		ssize_t got;
		while ((got = read(failed_pipe[0], &error, sizeof(error))) < 0 && errno == EINTR) {
		}
		if (got == static_cast<ssize_t>(sizeof(error))) {
			spawned = error;
			while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
			}
		}
	}
	close(failed_pipe[0]);
	if (spawned != 0) {
		log.error(std::string("cannot run ") + command[0] + ": " + std::strerror(spawned));
		return 127;
	}
	log.detail(std::string("running ") + command[0] + " (pid " + std::to_string(child) + ")");

	using Clock = std::chrono::steady_clock;
	bool stopping = false, killed = false;
	Clock::time_point deadline{};
	auto kill_all = [&] {
		log.say(std::string(command[0]) + " did not end when asked to: killing it and every "
		        "process it started");
		mirvo::sim::signal_tree(child, SIGKILL);
		killed = true;
	};
	for (;;) {
		siginfo_t info;
		int got;
		if (stopping && !killed) {
			auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
			if (left.count() <= 0) {
				kill_all();
				continue;
			}
			timespec wait{static_cast<time_t>(left.count() / 1000000000),
			              static_cast<long>(left.count() % 1000000000)};
			got = sigtimedwait(&stop_signals, &info, &wait);
		} else {
			got = sigwaitinfo(&stop_signals, &info);
		}
		if (got < 0)
			continue;
		if (info.si_signo != SIGCHLD) {
			if (!stopping) {
				kill(child, info.si_signo);
				stopping = true;
				deadline = Clock::now() + kStopGrace;
			} else if (!killed) {
				kill_all();
			}
			continue;
		}
		int status;
		pid_t done = waitpid(child, &status, WNOHANG);
		if (done != child)
			continue;
		if (WIFEXITED(status))
			return WEXITSTATUS(status);
		if (WIFSIGNALED(status)) {
			log.detail(std::string(command[0]) + " ended by signal " +
			           std::to_string(WTERMSIG(status)));
			return 128 + WTERMSIG(status);
		}
	}
}

} // namespace

int main(int argc, char **argv)
{
	mirvo::sim::Options options;
	std::string message;
	if (!mirvo::sim::parse_options(argc, argv, &options, &message)) {
		std::fprintf(stderr, "mirvo-sim: %s\n", message.c_str());
		return 2;
	}
	if (options.help) {
		std::fputs(mirvo::sim::help_text().c_str(), stdout);
		return 0;
	}
	if (options.control_given)
		return send_control(options.control.c_str(), options.command);

	Log log;
	log.set_verbose(options.verbose);
	if (!options.log_file.empty() && !log.open_file(options.log_file, &message)) {
		log.error(message);
		return 2;
	}

	Camera camera;
	bool loaded = !options.camera_file.empty()
	                  ? mirvo::sim::load_camera_file(options.camera_file.c_str(), &camera, &message)
	                  : mirvo::sim::parse_camera(mirvo::sim::kDefaultCamera, {"built-in camera", ""},
	                                             &camera, &message);
	if (!loaded) {
		log.error("bad camera description: " + message);
		return 2;
	}
	if (options.print_camera) {
		std::fputs(mirvo::sim::print_camera(camera).c_str(), stdout);
		return 0;
	}

	// Stop signals and SIGCHLD are taken by sigwaitinfo() only; blocked
	// before any thread starts so that every thread inherits the mask.
	sigset_t stop_signals;
	sigemptyset(&stop_signals);
	for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
		sigaddset(&stop_signals, signal_number);
	pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
	// A reader of its messages that went away ends no run half-way.
	signal(SIGPIPE, SIG_IGN);
	mirvo::sim::become_subreaper();

	mirvo::sim::RunFolder folder;
	std::vector<std::string> kept;
	if (!folder.make(&message, &kept)) {
		log.error("cannot make a folder: " + message);
		return 2;
	}
	for (const std::string &left : kept)
		log.say("left " + mirvo::sim::escaped(left) + " in place: a simulator that no longer "
		        "runs made it, but it holds files that are not the simulator's");
	// Unix sockets take paths of a bounded length, dbus-daemon's shorter
	// than the kernel's: a folder too deep for its sockets is refused now,
	// not by whichever of them is made first.
	constexpr std::size_t kLongestSocketPath = 99;
	static_assert(kLongestSocketPath < sizeof(sockaddr_un::sun_path));
	const std::string longest = folder.path() + "/" + mirvo::sim::PrivateBus::kSocketName;
	if (longest.size() > kLongestSocketPath) {
		log.error("TMPDIR names a folder too long for the simulator's sockets: " + longest +
		          " is " + std::to_string(longest.size()) + " bytes, at most " +
		          std::to_string(kLongestSocketPath) + " fit; set TMPDIR to a shorter folder");
		return 2;
	}
	mirvo::sim::PrivateBus bus;
	if (!bus.start(folder.path(), &message)) {
		log.error(message);
		return 2;
	}
	log.detail("system bus at " + bus.address());

	const std::string log_socket = folder.path() + "/log";
	if (!log.listen(log_socket, &message)) {
		log.error(message);
		return 2;
	}
	// Made before the platform and gone after it: the daemon's sessions
	// ask it about every frame.
	mirvo::sim::FaultEngine faults(camera, &log);
	if (!faults.prepare(folder.path(), &message)) {
		log.error(message);
		return 2;
	}
	mirvo::sim::Platform platform(camera, folder.path(), options.fast, &faults, &log);
	if (!platform.start(bus.address(), &message)) {
		log.error(message);
		return 2;
	}
	log.detail("streaming daemon at " + platform.daemon_socket());
	FaultedPlatform faulted(platform, bus, folder.path(), log);
	if (!faults.start(&faulted, &message)) {
		log.error(message);
		return 2;
	}
	log.detail("control socket at " + faults.control_path());

	std::vector<char *> command;
	for (std::string &word : options.command)
		command.push_back(word.data());
	command.push_back(nullptr);
	mirvo::sim::Launch launch(command.data(),
	                          child_environment(platform, faults, bus.address(), log_socket,
	                                            options.verbose));
	const std::string suppressions = folder.path() + "/glib.tsan-suppressions";
	if (!g_file_set_contents(suppressions.c_str(), mirvo::sim::kGlibTsanSuppressions, -1, nullptr)) {
		log.error("cannot write " + suppressions);
		return 2;
	}
	launch.set_tsan_suppressions(suppressions);
	if (!launch.prepare(options.sysroot.empty() ? nullptr : options.sysroot.c_str(), &message)) {
		log.error(message);
		return 2;
	}
	// Asked to stop while the platform started: COMMAND is not started.
	int status;
	if (int early = pending_stop_signal(stop_signals))
		status = 128 + early;
	else
		status = run_command(launch.argv(), launch.env(), stop_signals, log);
	faults.stop();
	// What COMMAND started and left running goes with it.
	std::size_t left = mirvo::sim::end_children({bus.pid()}, std::chrono::seconds(2));
	if (left > 0)
		log.detail("ended " + std::to_string(left) + " processes that " + options.command[0] +
		           " left running");
	platform.stop();
	bus.stop();
	log.stop();
	return status;
}
