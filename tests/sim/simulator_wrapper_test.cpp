// SPDX-License-Identifier: MIT
// mirvo-sim as a wrapper that cannot hang its user: programs whose libraries
// start threads in their constructors, programs built with sanitizers or
// testing their own allocation failures run under it as they run without
// it; a COMMAND that ignores the stop signals is ended with everything it
// started; hostile camera files and idle control connections are refused
// without holding anything up. Every run is bounded, so that a hang fails.
#include "sim/control/control_client.h"
#include "sim/control/control_protocol.h"
#include "tests/support/case_name.h"
#include "tests/sim/simulator_fixture.h"

#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace {

using mirvo::test::read_file;
using mirvo::test::RunningSimulator;
using mirvo::test::RunResult;
using mirvo::test::Simulator;

// Longer than any of these runs takes, even in a sanitizer build.
constexpr int kBound = 120;

bool alive(pid_t pid)
{
	return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH);
}

// Loading a library whose constructor waits for a thread of its own: the
// thread's calls reach the preload's interposers while the loader's lock is
// held. A first lookup of the real function there would wait for that lock.
TEST_F(Simulator, LibraryConstructorThreadsReachTheRealFunctions)
{
	RunResult result = run_within(kBound, {"--", LOAD_LIBRARY, THREAD_IN_CONSTRUCTOR,
	                                       "thread_in_constructor_done"});
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.out, "loaded\n");
	expect_nothing_left_behind();
}

// The tracing library of the platform's camera plugins does the same.
TEST_F(Simulator, TracingLibraryLoads)
{
	RunResult result = run_within(kBound, {"--", LOAD_LIBRARY, "liblttng-ust.so.1"});
	if (result.status == 77)
		GTEST_SKIP() << "lttng-ust is not installed: " << result.out;
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.out, "loaded\n");
	expect_nothing_left_behind();
}

// Built with a sanitizer, several threads working the camera node at once,
// with nothing set by hand: the runtime comes first, and the preload calls
// nothing under its lock that the runtime comes back through.
TEST_F(Simulator, SanitizerBuiltProgramsRun)
{
	for (const char *program : {ASAN_PROBE, TSAN_PROBE}) {
		RunResult result = run_within(kBound, {"--", program}, {{"ASAN_OPTIONS", ""}, {"TSAN_OPTIONS", ""}});
		EXPECT_EQ(result.status, 0) << program << ": " << result.err;
		EXPECT_EQ(result.out, "ok\n") << program;
	}
	expect_nothing_left_behind();
}

// A ThreadSanitizer program that asks the library's queries, with nothing
// set by hand: GLib's internals, which are not instrumented, report nothing.
TEST_F(Simulator, TsanProgramWithQueriesReportsNothing)
{
#ifdef TSAN_QUERY_PROBE
	RunResult result = run_within(kBound, {"--", TSAN_QUERY_PROBE}, {{"TSAN_OPTIONS", ""}});
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.out, "ok\n");
	EXPECT_EQ(result.err.find("ThreadSanitizer"), std::string::npos) << result.err;
	expect_nothing_left_behind();
#else
	GTEST_SKIP() << "the library is built with another sanitizer";
#endif
}

// Every operator new of the application fails from its start: the driver's
// node still answers every call, and a close() of its own is a close().
TEST_F(Simulator, ApplicationAllocationFailuresStayItsOwn)
{
	RunResult result = run_within(kBound, {"--", ALLOCATION_PROBE});
	EXPECT_EQ(result.status, 0) << result.out << result.err;
	EXPECT_EQ(result.out, "every call answered\n");
	expect_nothing_left_behind();
}

struct StopCase {
	const char *name;
	// The COMMAND, a shell script: it says "started" once its grandchild runs,
	// whose process number is in the file "grandchild".
	const char *script;
	int signals;  // SIGTERMs sent to mirvo-sim after "started"
	int status;   // mirvo-sim's
	MIRVO_PRINT_AS_NAME(StopCase)
};

// A grandchild that ignores SIGTERM, as a hanging plugin scanner does.
#define MIRVO_GRANDCHILD "sh -c 'trap \"\" TERM; while :; do sleep 1; done' & echo $! > grandchild; "

const StopCase kStopCases[] = {
	// Ignores both: a second signal kills it and its grandchild.
	{"SecondSignalEndsTheTree", "trap '' INT TERM; " MIRVO_GRANDCHILD "echo started; while :; do sleep 1; done", 2, 137},
	// Ignores both: a few seconds after the first, the same.
	{"FirstSignalThenTimeOut", "trap '' INT TERM; " MIRVO_GRANDCHILD "echo started; while :; do sleep 1; done", 1, 137},
	// Ends by itself, leaving its grandchild behind: mirvo-sim ends it.
	{"GrandchildOfAnEndedCommand", MIRVO_GRANDCHILD "echo started; read line", 0, 0},
};

class StoppingCommands : public Simulator, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppingCommands, NothingOutlivesTheSimulator)
{
	const StopCase &c = GetParam();
	RunningSimulator running;
	start({"--", "sh", "-c", c.script}, &running);
	ASSERT_TRUE(running.started());
	ASSERT_EQ(running.next_line(), "started");
	pid_t grandchild = static_cast<pid_t>(std::stol(read_file(work_ + "/grandchild")));
	ASSERT_TRUE(alive(grandchild));
	for (int i = 0; i < c.signals; ++i) {
		running.signal(SIGTERM);
		usleep(200 * 1000);
	}
	if (c.signals == 0)
		running.send("done");
	EXPECT_EQ(running.finish(), c.status);
	EXPECT_FALSE(alive(grandchild));
	if (alive(grandchild))
		kill(grandchild, SIGKILL);
	g_remove((work_ + "/grandchild").c_str());
	expect_nothing_left_behind();
}

INSTANTIATE_TEST_SUITE_P(Sim, StoppingCommands, ::testing::ValuesIn(kStopCases), mirvo::test::CaseName());

struct HostileCase {
	const char *name;
	const char *camera;  // the camera file, or a path given to --camera
	const char *error;   // mirvo-sim's message
	MIRVO_PRINT_AS_NAME(HostileCase)
};

// The work folder holds "endless.jpg" (a link to /dev/zero) and "pipe.jpg"
// (a FIFO), each alone in a folder of its own, and "pipe", a FIFO.
const HostileCase kHostileCases[] = {
	{"PictureLinkedToDevZero",
	 "[channel 1]\n[stream s]\nmedia-type=image/jpeg\nsource=jpeg-folder:zero\n",
	 "mirvo-sim: camera.ini:4: [stream s] source: ./zero/endless.jpg: not a regular file\n"},
	{"PictureThatIsAFifo",
	 "[channel 1]\n[stream s]\nmedia-type=image/jpeg\nsource=jpeg-folder:fifo\n",
	 "mirvo-sim: camera.ini:4: [stream s] source: ./fifo/pipe.jpg: not a regular file\n"},
	{"CameraFileThatIsAFifo", "pipe",
	 "mirvo-sim: bad camera description: pipe: cannot read it: not a regular file\n"},
	{"CameraFileThatIsADevice", "/dev/zero",
	 "mirvo-sim: bad camera description: /dev/zero: cannot read it: not a regular file\n"},
	{"MissingCameraFile", "missing.ini",
	 "mirvo-sim: bad camera description: missing.ini: cannot read it: No such file or directory\n"},
	{"EscapeSequenceInAKey", "[channel 1]\n\x1b[2J\x1b]0;owned\x07=1\n",
	 "mirvo-sim: bad camera description: camera.ini:2: [channel 1] \\x1B[2J\\x1B]0;owned\\x07: "
	 "unknown key (keys are sensor-max-framerate, max-framerate, resolutions, optimal-resolutions)\n"},
	{"BytesThatAreNotText", "[channel 1]\n[str\xff\xfe\r\x01m]\n",
	 "mirvo-sim: bad camera description: camera.ini:2: [str\\xFF\\xFE\\x0D\\x01m]: unknown group "
	 "(groups are [channel N], [stream NAME], [fault NAME])\n"},
	{"ValueThatIsNotUtf8",
	 "[channel 1]\n[stream s]\nmedia-type=image/jpeg\nproperties=resolution=160x120&name=caf\xe9\n",
	 "mirvo-sim: bad camera description: camera.ini:4: [stream s] properties: not UTF-8 text: "
	 "resolution=160x120&name=caf\\xE9\n"},
	{"NameThatIsNotUtf8", "[channel 1]\n[stream caf\xc3]\nmedia-type=image/jpeg\n",
	 "mirvo-sim: bad camera description: camera.ini:2: [stream caf\\xC3]: the name is not UTF-8 "
	 "text\n"},
};

class HostileCameraFiles : public Simulator, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileCameraFiles, AreRefusedAtOnce)
{
	const HostileCase &c = GetParam();
	ASSERT_EQ(g_mkdir((work_ + "/zero").c_str(), 0700), 0);
	ASSERT_EQ(symlink("/dev/zero", (work_ + "/zero/endless.jpg").c_str()), 0);
	ASSERT_EQ(g_mkdir((work_ + "/fifo").c_str(), 0700), 0);
	ASSERT_EQ(mkfifo((work_ + "/fifo/pipe.jpg").c_str(), 0600), 0);
	ASSERT_EQ(mkfifo((work_ + "/pipe").c_str(), 0600), 0);
	std::string camera = c.camera;
	if (camera.find('\n') != std::string::npos) {
		std::ofstream(work_ + "/camera.ini", std::ios::binary) << camera;
		camera = "camera.ini";
	}
	RunResult result = run_within(kBound, {"--camera", camera, "--", "true"});
	EXPECT_EQ(result.status, 2);
	EXPECT_EQ(result.err, c.error);
	for (const char *entry : {"/zero/endless.jpg", "/zero", "/fifo/pipe.jpg", "/fifo", "/pipe",
	                          "/camera.ini"})
		g_remove((work_ + entry).c_str());
	expect_nothing_left_behind();
}

INSTANTIATE_TEST_SUITE_P(Sim, HostileCameraFiles, ::testing::ValuesIn(kHostileCases),
                         mirvo::test::CaseName());

// --control sends one line: words that would break it into more commands,
// of which only the first answer would be seen, are refused, and nothing is
// sent: no fault is there to clear after them.
TEST_F(Simulator, ControlWordsBreakingTheLineAreRefused)
{
	RunningSimulator running;
	const std::string control = start_with_control("read line", &running);
	ASSERT_FALSE(control.empty());
	const struct {
		std::vector<std::string> words;
		const char *message;
	} cases[] = {
		{{"daemon refuse\nstream mjpeg stall"},
		 "the command's word 1 holds a line break: \"daemon refuse\\x0Astream mjpeg stall\""},
		{{"daemon", "refuse", "\nstream", "mjpeg", "stall"},
		 "the command's word 3 holds a line break: \"\\x0Astream\""},
		{{"daemon", "refuse\r"}, "the command's word 2 holds a carriage return: \"refuse\\x0D\""},
	};
	for (const auto &c : cases) {
		std::vector<std::string> args = {"--control", control};
		args.insert(args.end(), c.words.begin(), c.words.end());
		RunResult refused = run_within(kBound, args);
		SCOPED_TRACE(refused.err);
		EXPECT_EQ(refused.status, 2);
		EXPECT_EQ(refused.out, "");
		EXPECT_EQ(refused.err.rfind(std::string("mirvo-sim: ") + c.message, 0), 0u);
		EXPECT_NE(refused.err.find("nothing was sent\n"), std::string::npos);
		EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1);
	}
	RunResult answer = run_within(kBound, {"--control", control, "clear"});
	EXPECT_EQ(answer.status, 0) << answer.err;
	EXPECT_EQ(answer.out, "0 faults cleared\n");
	running.send("done");
	EXPECT_EQ(running.finish(), 0);
	expect_nothing_left_behind();
}

// More half-open connections than the control socket takes at once (a word
// each, no line feed, never closed): each is closed with a word why, and a
// valid command still gets its answer.
TEST_F(Simulator, HalfOpenControlConnectionsLockNobodyOut)
{
	RunningSimulator running;
	const std::string control = start_with_control("read line", &running);
	ASSERT_FALSE(control.empty());
	std::vector<int> idle;
	for (int i = 0; i < 20; ++i) {
		int fd = mirvo::sim::control::connect_to(control);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(send(fd, "clear", 5, MSG_NOSIGNAL), 5);
		idle.push_back(fd);
	}
	RunResult answer = run_within(kBound, {"--control", control, "clear"});
	EXPECT_EQ(answer.status, 0) << answer.err;
	char said[128] = {};
	EXPECT_GT(recv(idle.front(), said, sizeof(said) - 1, 0), 0);
	EXPECT_STREQ(said, "error: no complete command within 5 s\n");
	for (int fd : idle)
		close(fd);
	running.send("done");
	EXPECT_EQ(running.finish(), 0);
	expect_nothing_left_behind();
}

// A process that has ended, reaped or waiting to be.
bool ended(pid_t pid)
{
	const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
	const std::size_t name_end = stat.rfind(')');
	return !alive(pid) || (name_end != std::string::npos && stat.compare(name_end, 4, ") Z ") == 0);
}

// Waits a generous while for `pid` to end.
bool ends(pid_t pid)
{
	for (int waited_ms = 0; waited_ms < 30000 && !ended(pid); waited_ms += 50)
		usleep(50 * 1000);
	return ended(pid);
}

// A simulator killed with SIGKILL can end nothing itself: its COMMAND ends
// with it all the same, and the next simulator removes the folder it left.
TEST_F(Simulator, KilledSimulatorLeavesNothingForGood)
{
	RunningSimulator running;
	start({"--", "sh", "-c", "echo $$; exec sleep 600"}, &running);
	ASSERT_TRUE(running.started());
	const pid_t command = static_cast<pid_t>(std::stol(running.next_line()));
	ASSERT_TRUE(alive(command));
	running.signal(SIGKILL);
	EXPECT_EQ(running.finish_within(30), 128 + SIGKILL);
	EXPECT_TRUE(ends(command)) << "COMMAND outlived its simulator";
	if (!ended(command))
		kill(command, SIGKILL);
	// Its bus ends by itself, and its folder stays until the next one.
	RunResult next = run_within(kBound, {"--", "true"});
	EXPECT_EQ(next.status, 0) << next.err;
	expect_nothing_left_behind();
}

// Only the folders of simulators that no longer run are removed: one that
// runs beside the next keeps its folder, and answers on its control socket.
TEST_F(Simulator, RunningSimulatorsFolderIsKept)
{
	RunningSimulator running;
	const std::string control = start_with_control("exec head -n 1", &running);
	ASSERT_FALSE(control.empty());
	RunResult beside = run_within(kBound, {"--", "true"});
	EXPECT_EQ(beside.status, 0) << beside.err;
	RunResult answer = run_within(kBound, {"--control", control, "clear"});
	EXPECT_EQ(answer.status, 0) << answer.err;
	running.send("done");
	EXPECT_EQ(running.finish_within(30), 0);
	expect_nothing_left_behind();
}

// The folders that simulators no longer running left in TMPDIR, each with
// an owner file naming a process that does not run: only what a simulator
// makes is removed, never what a link leads to, and an owner file that is
// not a small regular file of the user (a FIFO, which a blocking open would
// wait on for good) keeps its folder as it is.
TEST_F(Simulator, LeftFoldersLoseOnlyTheSimulatorsFiles)
{
	const std::string dead = "2147483647 1\n";
	auto folder = [&](const char *name) {
		const std::string path = tmp_ + "/" + name;
		EXPECT_EQ(g_mkdir(path.c_str(), 0700), 0);
		return path;
	};
	const std::string fifo = folder("mirvo-sim-FIFO01");
	ASSERT_EQ(mkfifo((fifo + "/owner").c_str(), 0600), 0);
	const std::string mixed = folder("mirvo-sim-MIXED1");
	std::ofstream(mixed + "/owner") << dead;
	std::ofstream(mixed + "/important.txt") << "mine";
	std::ofstream(work_ + "/precious") << "mine";
	ASSERT_EQ(symlink((work_ + "/precious").c_str(), (mixed + "/bus.conf").c_str()), 0);
	const std::string plain = folder("mirvo-sim-PLAIN1");
	for (const char *own : {"/owner", "/bus.conf", "/bus.log", "/camera-faults", "/control"})
		std::ofstream(plain + own) << dead;

	RunResult result = run_within(30, {"--", "true"});
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_NE(result.err.find("left " + mixed + " in place"), std::string::npos) << result.err;
	EXPECT_TRUE(g_file_test((fifo + "/owner").c_str(), G_FILE_TEST_EXISTS));
	EXPECT_EQ(read_file(mixed + "/important.txt"), "mine");
	EXPECT_FALSE(g_file_test((mixed + "/owner").c_str(), G_FILE_TEST_EXISTS));
	EXPECT_FALSE(g_file_test((mixed + "/bus.conf").c_str(), G_FILE_TEST_IS_SYMLINK));
	EXPECT_EQ(read_file(work_ + "/precious"), "mine");
	EXPECT_FALSE(g_file_test(plain.c_str(), G_FILE_TEST_EXISTS));
	for (const std::string &left : {fifo + "/owner", mixed + "/owner", mixed + "/bus.conf",
	                                mixed + "/important.txt", plain + "/owner", fifo, mixed})
		g_remove(left.c_str());
	g_remove((work_ + "/precious").c_str());
	expect_nothing_left_behind();
}

struct SilentCase {
	const char *name;
	int backlog;  // of the socket, which never accepts
	bool fill;    // its backlog taken by connections first
	MIRVO_PRINT_AS_NAME(SilentCase)
};

const SilentCase kSilentCases[] = {
	{"TakesTheCommandNeverAnswers", 4, false},
	{"BacklogFull", 0, true},
};

class SilentControlSocket : public Simulator, public ::testing::WithParamInterface<SilentCase> {};

// A control socket that never answers (a stopped or hung simulator) holds
// --control for its time-out, not for good: status 2, nobody answers.
TEST_P(SilentControlSocket, IsGivenUpOn)
{
	const SilentCase &c = GetParam();
	const std::string path = work_ + "/silent";
	int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	ASSERT_GE(server, 0);
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	ASSERT_LT(path.size(), sizeof(address.sun_path));
	path.copy(address.sun_path, path.size());
	ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
	ASSERT_EQ(listen(server, c.backlog), 0);
	std::vector<int> waiting;
	for (int i = 0; c.fill && i < 64; ++i) {
		int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
		if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
			close(fd);
			break;
		}
		waiting.push_back(fd);
	}
	RunResult result = run_within(60, {"--control", path, "clear"});
	EXPECT_EQ(result.status, 2) << result.err;
	EXPECT_EQ(result.err, "mirvo-sim: nobody answers on the control socket " + path + " within 10 s\n");
	for (int fd : waiting)
		close(fd);
	close(server);
	g_remove(path.c_str());
	expect_nothing_left_behind();
}

INSTANTIATE_TEST_SUITE_P(Sim, SilentControlSocket, ::testing::ValuesIn(kSilentCases),
                         mirvo::test::CaseName());

struct FloodCase {
	const char *name;
	const char *command;  // what COMMAND does once it has said the socket's path
	int signal_number;    // sent to mirvo-sim; 0: COMMAND ends with its input
	int status;
	MIRVO_PRINT_AS_NAME(FloodCase)
};

const FloodCase kFloodCases[] = {
	{"CommandEnds", "exec head -n 1", 0, 0},
	{"Terminated", "exec sleep 600", SIGTERM, 128 + SIGTERM},
	{"Interrupted", "exec sleep 600", SIGINT, 128 + SIGINT},
};

class FloodingControlClient : public Simulator, public ::testing::WithParamInterface<FloodCase> {};

// A control client sends commands and reads none of the answers, until the
// simulator stops taking them. Another client is still answered, and every
// way of ending the simulator still ends it, with the flooder connected.
TEST_P(FloodingControlClient, HoldsNothingUp)
{
	const FloodCase &c = GetParam();
	RunningSimulator running;
	const std::string control = start_with_control(c.command, &running);
	ASSERT_FALSE(control.empty());
	int flooder = mirvo::sim::control::connect_to(control);
	ASSERT_GE(flooder, 0);
	const std::string lines = [] {
		std::string text;
		for (int i = 0; i < 64; ++i)
			text += "daemon clear\n";
		return text;
	}();
	// Until the simulator closes it, or takes nothing for a second.
	for (int refused_ms = 0; refused_ms < 1000;) {
		ssize_t n = send(flooder, lines.data(), lines.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			usleep(10 * 1000);
			refused_ms += 10;
		} else if (n < 0) {
			break;
		} else {
			refused_ms = 0;
		}
	}
	RunResult answer = run_within(30, {"--control", control, "clear"});
	EXPECT_EQ(answer.status, 0) << answer.err;
	EXPECT_EQ(answer.out, "0 faults cleared\n");
	if (c.signal_number)
		running.signal(c.signal_number);
	else
		running.send("done");
	EXPECT_EQ(running.finish_within(30), c.status);
	close(flooder);
	expect_nothing_left_behind();
}

INSTANTIATE_TEST_SUITE_P(Sim, FloodingControlClient, ::testing::ValuesIn(kFloodCases),
                         mirvo::test::CaseName());

// An open that asks for more frames a second than its channel has is served
// at the channel's maximum, and the developer is told.
TEST_F(Simulator, FramerateAboveTheChannelsIsCappedAndSaid)
{
	std::ofstream(work_ + "/camera.ini") << "[channel 1]\nmax-framerate=10000\n"
	                                        "[stream mjpeg]\nmedia-type=image/jpeg\n"
	                                        "properties=resolution=160x120&fps=5\n";
	RunResult result = run_within(kBound, {"--camera", "camera.ini", "--verbose", "--fast", "--",
	                                       MIRVO_GRAB, "-q", "-n", "1", "image/jpeg",
	                                       "resolution=160x120&fps=30"});
	EXPECT_EQ(result.status, 0) << result.err;
	const std::string open = "mirvo-sim: daemon: session 1: OPEN video "
	                         "videocodec=jpeg&resolution=160x120&fps=30: ";
	EXPECT_NE(result.err.find(open + "30 fps is above channel 1's maximum framerate of 10 fps: "
	                                 "served at 10 fps\n"),
	          std::string::npos)
		<< result.err;
	EXPECT_NE(result.err.find(open + "OK, stream mjpeg, 160x120 at 10 fps\n"), std::string::npos)
		<< result.err;
	g_remove((work_ + "/camera.ini").c_str());
	expect_nothing_left_behind();
}

// An open whose fps or camera=N cannot be read is served as if it gave
// none, as the daemon does, and the developer is told what was served.
// Catches such an open served at another rate without a word.
TEST_F(Simulator, UnreadableRatesAndChannelsAreServedAndSaid)
{
	std::ofstream(work_ + "/camera.ini") << "[channel 1]\nmax-framerate=10000\n"
	                                        "[stream mjpeg]\nmedia-type=image/jpeg\n"
	                                        "properties=resolution=160x120&fps=5\n";
	const struct {
		const char *asked;
		const char *said;
		const char *fps;  // served
	} cases[] = {
		{"fps=1001", "fps=1001 is not a rate from 1 to 1000: served at 5 fps", "5"},
		{"fps=0", "fps=0 is not a rate from 1 to 1000: served at 5 fps", "5"},
		{"fps=-1", "fps=-1 is not a rate from 1 to 1000: served at 5 fps", "5"},
		{"fps=abc", "fps=abc is not a rate from 1 to 1000: served at 5 fps", "5"},
		{"fps=1e3", "fps=1e3 is not a rate from 1 to 1000: served at 5 fps", "5"},
		{"camera=0", "camera=0 is not a channel's number from 1: taken as camera=1", "5"},
		{"camera=x", "camera=x is not a channel's number from 1: taken as camera=1", "5"},
		{"camera=4294967297", "camera=4294967297 is not a channel's number from 1: taken as camera=1",
		 "5"},
		// Still held to channel 1's maximum, and both said.
		{"camera=-1&fps=30",
		 "camera=-1 is not a channel's number from 1: taken as camera=1; 30 fps is above channel 1's "
		 "maximum framerate of 10 fps: served at 10 fps",
		 "10"},
	};
	std::string script = "for p in";
	for (const auto &c : cases)
		script += std::string(" '") + c.asked + "'";
	script += std::string("; do ") + MIRVO_GRAB +
	          " -q -n 1 image/jpeg \"resolution=160x120&$p\" >/dev/null || exit 1; done";
	RunResult result = run_within(kBound, {"--camera", "camera.ini", "--verbose", "--fast", "--", "sh",
	                                       "-c", script});
	EXPECT_EQ(result.status, 0) << result.err;
	int session = 0;
	for (const auto &c : cases) {
		const std::string open = "mirvo-sim: daemon: session " + std::to_string(++session) +
		                         ": OPEN video videocodec=jpeg&resolution=160x120&" + c.asked + ": ";
		EXPECT_NE(result.err.find(open + c.said + "\n"), std::string::npos) << c.asked << result.err;
		EXPECT_NE(result.err.find(open + "OK, stream mjpeg, 160x120 at " + c.fps + " fps\n"),
		          std::string::npos)
			<< c.asked << result.err;
	}
	g_remove((work_ + "/camera.ini").c_str());
	expect_nothing_left_behind();
}

} // namespace
