// SPDX-License-Identifier: MIT
// mirvo-sim's faults as an application meets them: each fault of the camera
// file's timeline, run against a small application, shows as the failure the
// application is told of (a NULL frame, a failed open, a framerate of 0, no
// stream list, the driver's "Encode timeout"), and the application recovers
// once the fault is over. The same faults sent one by one on the control
// socket while the application runs. Nothing is left behind either way.
#include "tests/support/case_name.h"
#include "tests/sim/simulator_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using mirvo::test::RunningSimulator;
using mirvo::test::RunResult;
using mirvo::test::Simulator;

// Two streams and one channel whose framerate only image control knows, so
// that a failing image control shows as a framerate of 0.
constexpr char kCamera[] = "[channel 1]\n"
                           "sensor-max-framerate=30000\n"
                           "resolutions=640x480\n"
                           "[stream mjpeg]\n"
                           "media-type=image/jpeg\n"
                           "properties=resolution=160x120&fps=30\n"
                           "[stream grey]\n"
                           "media-type=video/x-raw-yuv\n"
                           "properties=resolution=64x48&sdk_format=Y800\n";

const std::vector<std::string> kFrames = {"frames", "image/jpeg", "resolution=160x120"};
const std::vector<std::string> kNative = {"native", "1"};
const std::vector<std::string> kFramerate = {"framerate", "1"};
const std::vector<std::string> kList = {"list"};

std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

// Whether `expected` appears in `seen` in order, other lines between.
bool seen_in_order(const std::vector<std::string> &seen, const std::vector<std::string> &expected)
{
	std::size_t at = 0;
	for (const std::string &line : seen)
		if (at < expected.size() && line == expected[at])
			++at;
	return at == expected.size();
}

struct FaultCase {
	const char *name;
	const char *fault;  // the keys of the camera file's [fault f] group
	std::vector<std::string> probe;     // what the application does over and over
	std::vector<std::string> expected;  // what it sees, in this order
	MIRVO_PRINT_AS_NAME(FaultCase)
};

const FaultCase kFaults[] = {
	{"DaemonHangsUpBetweenFrames", "hits=daemon\ndoes=hang-up\nstart=3 frames\n", kFrames,
	 {"open ok", "frame", "frame NULL", "open ok", "frame", "recovered"}},
	{"StreamHangsUpMidFrame", "hits=stream mjpeg\ndoes=hang-up\nwhere=mid-frame\nstart=3 frames\n",
	 kFrames, {"open ok", "frame", "frame NULL", "open ok", "frame", "recovered"}},
	{"DaemonRefusesSessions", "hits=daemon\ndoes=refuse\nlasts=1s\n", kFrames,
	 {"open failed", "open ok", "frame", "recovered"}},
	{"DaemonRestarts", "hits=daemon\ndoes=restart\nstart=3 frames\nlasts=1s\n", kFrames,
	 {"open ok", "frame", "frame NULL", "open failed", "open ok", "frame", "recovered"}},
	{"StreamStalls", "hits=stream mjpeg\ndoes=stall\nstart=3 frames\nlasts=2s\n", kFrames,
	 {"open ok", "frame", "frame NULL", "open ok", "frame", "recovered"}},
	{"FramesComeSlowly", "hits=stream mjpeg\ndoes=slow\ndelay=1s\nstart=3 frames\nlasts=2s\n",
	 kFrames, {"open ok", "frame", "frame NULL", "open ok", "frame", "recovered"}},
	{"FramesComeInPiecesWithLongPauses",
	 "hits=daemon\ndoes=pieces\npieces=3\ndelay=1s\nstart=3 frames\nlasts=2s\n", kFrames,
	 {"open ok", "frame", "frame NULL", "open ok", "frame", "recovered"}},
	{"ImageControlAbsent", "hits=service image-control\ndoes=leave\nlasts=1s\n", kFramerate,
	 {"framerate 0", "framerate 30000", "recovered"}},
	{"ImageControlAnswersAnError", "hits=service image-control\ndoes=error\nlasts=1s\n",
	 kFramerate, {"framerate 0", "framerate 30000", "recovered"}},
	{"StreamCacheLeavesAndComesBack",
	 "hits=service stream-cache\ndoes=leave\nstart=500ms\nlasts=1s\n", kList,
	 {"list NULL", "list 2", "recovered"}},
	{"StreamCacheAnswersAnError",
	 "hits=service stream-cache\ndoes=error\nerror=com.example.Error.Busy\nlasts=1s\n", kList,
	 {"list NULL", "list 2", "recovered"}},
	{"BusRestarts", "hits=bus\ndoes=restart\nstart=1s\nlasts=1s\n", kList,
	 {"list NULL", "list 2", "recovered"}},
	{"StreamLeavesAndComesBack", "hits=stream mjpeg\ndoes=leave\nstart=3 frames\nlasts=1s\n", kFrames,
	 {"open ok", "frame", "frame NULL", "open failed", "open ok", "frame", "recovered"}},
	{"DriverNeverReady", "hits=channel 1\ndoes=not-ready\nstart=3 frames\nlasts=2s\n", kNative,
	 {"image", "log: Encode timeout", "image NULL", "image", "recovered"}},
	{"DriverFailsCreate", "hits=channel 1\ndoes=fail\ncommand=create\nstart=2 frames\n", kNative,
	 {"image", "native open failed", "image", "recovered"}},
	{"DriverFailsQueueForAWhile",
	 "hits=channel 1\ndoes=fail\ncommand=queue\nstart=2 frames\nlasts=1s\n", kNative,
	 {"image", "image NULL", "image", "recovered"}},
};

class SimulatorFault : public Simulator, public ::testing::WithParamInterface<FaultCase> {};

// Catches a fault that never reaches the application, one the application
// cannot tell from success, and one that does not end.
TEST_P(SimulatorFault, ApplicationSeesItAndRecovers)
{
	const FaultCase &c = GetParam();
	std::ofstream(work_ + "/camera.ini") << kCamera << "[fault f]\n" << c.fault;
	std::vector<std::string> args = {"--fast", "--camera", "camera.ini", "--", MIRVO_FAULT_PROBE,
	                                 "loop"};
	args.insert(args.end(), c.probe.begin(), c.probe.end());
	RunResult result = run(args);
	EXPECT_EQ(result.status, 0) << result.out << result.err;
	EXPECT_TRUE(seen_in_order(lines_of(result.out), c.expected)) << result.out << result.err;
	expect_nothing_left_behind();
}

INSTANTIATE_TEST_SUITE_P(Sim, SimulatorFault, ::testing::ValuesIn(kFaults),
                         mirvo::test::CaseName());

// Frames in pieces a little apart still arrive whole. Catches pieces that
// lose or repeat bytes at their joins.
TEST_F(Simulator, FramesInPiecesArriveWhole)
{
	std::ofstream(work_ + "/camera.ini")
		<< kCamera << "[fault f]\nhits=stream grey\ndoes=pieces\npieces=7\ndelay=10ms\n";
	RunResult pieces = run({"--fast", "--camera", "camera.ini", "--", MIRVO_GRAB, "-n", "3", "-o",
	                        "pieces", "video/x-raw-yuv", "sdk_format=Y800"});
	ASSERT_EQ(pieces.status, 0) << pieces.err;
	std::ofstream(work_ + "/camera.ini") << kCamera;
	RunResult whole = run({"--fast", "--camera", "camera.ini", "--", MIRVO_GRAB, "-n", "3", "-o",
	                       "whole", "video/x-raw-yuv", "sdk_format=Y800"});
	ASSERT_EQ(whole.status, 0) << whole.err;
	for (const char *name : {"frame-000001.pgm", "frame-000002.pgm", "frame-000003.pgm"}) {
		std::string frame = mirvo::test::read_file(work_ + "/pieces/" + name);
		EXPECT_EQ(frame.size(), 13u + 64u * 48u) << name;
		EXPECT_EQ(frame, mirvo::test::read_file(work_ + "/whole/" + name)) << name;
	}
	expect_nothing_left_behind();
}

struct ReconnectCase {
	const char *name;
	const char *fault;                // the keys of the camera file's [fault f] group
	std::vector<std::string> says;    // lines of its standard error, in this order
	MIRVO_PRINT_AS_NAME(ReconnectCase)
};

const ReconnectCase kReconnects[] = {
	{"DaemonRestart", "hits=daemon\ndoes=restart\nstart=3 frames\nlasts=1s\n",
	 {"frame 4 did not arrive: reopening the stream in 0.1 s"}},
	{"StreamStall", "hits=stream mjpeg\ndoes=stall\nstart=3 frames\nlasts=3s\n",
	 {"frame 4 is 2 s late: waiting on"}},
	{"PiecesFarApart", "hits=stream mjpeg\ndoes=pieces\npieces=2\ndelay=3s\nstart=3 frames\nlasts=1s\n",
	 {"frame 4 did not arrive: reopening the stream in 0.1 s", "reopened the stream after 1 attempt"}},
};

class GrabReconnect : public Simulator, public ::testing::WithParamInterface<ReconnectCase> {};

// mirvo-grab --reconnect survives the fault: it says what it does about it
// and still saves every frame asked for. Catches a reconnect that gives up
// while the daemon is away, a late frame taken for a lost one, and frames
// lost from the count.
TEST_P(GrabReconnect, SavesEveryFrame)
{
	const ReconnectCase &c = GetParam();
	std::ofstream(work_ + "/camera.ini") << kCamera << "[fault f]\n" << c.fault;
	RunResult result = run({"--fast", "--camera", "camera.ini", "--", MIRVO_GRAB, "-q",
	                        "--reconnect", "-n", "6", "-o", "out", "image/jpeg", ""});
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_TRUE(seen_in_order(lines_of(result.err), c.says)) << result.err;
	EXPECT_NE(result.out.find("6 frames in"), std::string::npos) << result.out;
	EXPECT_FALSE(mirvo::test::read_file(work_ + "/out/frame-000006.jpg").empty());
	expect_nothing_left_behind();
}

INSTANTIATE_TEST_SUITE_P(Sim, GrabReconnect, ::testing::ValuesIn(kReconnects),
                         mirvo::test::CaseName());

// A step of a scripted run: a line for the application, or a control command.
struct Step {
	enum { kApplication, kControl } to;
	std::string text;
	std::string answer;  // its line of output; log lines before it are passed over
	int status = 0;      // a control command's exit status
	std::string log;     // a log line that comes before the answer; for a
	                     // refused command, text its message holds
};

// The control socket drives a running application through one fault after
// another, each ended on command. Catches a command that returns before its
// fault is in force, a fault that outlives its clear, a refused command that
// changes anything, and descriptors the application is left with.
TEST_F(Simulator, ControlSocketDrivesARunningApplication)
{
	std::ofstream(work_ + "/camera.ini") << kCamera;
	RunningSimulator running;
	start({"--fast", "--camera", "camera.ini", "--", MIRVO_FAULT_PROBE, "script"}, &running);
	ASSERT_TRUE(running.started());
	running.send("control");
	const std::string control = running.next_line();
	ASSERT_EQ(control.rfind("control /", 0), 0u) << control;
	const std::string socket = control.substr(8);

	const std::string open = "open image/jpeg resolution=160x120";
	auto app = [](const std::string &text, const std::string &answer, const std::string &log = "") {
		return Step{Step::kApplication, text, answer, 0, log};
	};
	auto ctl = [](const std::string &text, const std::string &answer, int status = 0,
	              const std::string &said = "") {
		return Step{Step::kControl, text, answer, status, said};
	};
	const std::vector<Step> steps = {
		// The simulator's own descriptors (its sockets, the driver's fault
		// board) stay out of the application.
		app("descriptors", "descriptors 0"),
		app(open, "open ok"),
		app("frame", "frame"),
		ctl("daemon restart 60s", "daemon restart 60s"),
		app("frame", "frame NULL"),
		app(open, "open failed"),
		ctl("daemon clear", "1 fault cleared"),
		app(open, "open ok"),
		app("frame", "frame"),
		ctl("stream mjpeg stall", "stream mjpeg stall"),
		app("frame", "frame NULL"),
		ctl("stream mjpeg clear", "1 fault cleared"),
		app(open, "open ok"),
		app("frame", "frame"),
		ctl("daemon hang-up", "daemon hang-up between-frames"),
		app("frame", "frame NULL"),
		app(open, "open ok"),
		app("frame", "frame"),
		ctl("service image-control leave", "service image-control leave"),
		app("framerate 1", "framerate 0"),
		ctl("service image-control clear", "1 fault cleared"),
		app("framerate 1", "framerate 30000"),
		ctl("service stream-cache error", "service stream-cache error org.freedesktop.DBus.Error.Failed"),
		app("list", "list NULL"),
		ctl("clear", "1 fault cleared"),
		app("list", "list 2"),
		// A stalled service holds a call for a handle's time-out only.
		ctl("service stream-cache stall", "service stream-cache stall"),
		app("handle-list 300", "list NULL", "log: Error getting streams: Timeout was reached"),
		ctl("service stream-cache clear", "1 fault cleared"),
		app("handle-list 300", "list 2"),
		ctl("bus restart 60s", "bus restart 60s"),
		app("list", "list NULL"),
		ctl("bus clear", "1 fault cleared"),
		app("list", "list 2"),
		// A stream that leaves: its session hung up, out of the list, its
		// opens refused, until it is back.
		ctl("stream mjpeg leave", "stream mjpeg leave"),
		app("frame", "frame NULL"),
		app("list", "list 1"),
		app(open, "open failed"),
		ctl("stream mjpeg clear", "1 fault cleared"),
		app("list", "list 2"),
		app(open, "open ok"),
		app("frame", "frame"),
		ctl("channel 1 not-ready 60s", "channel 1 not-ready 60s"),
		app("native 1", "image NULL", "log: Encode timeout"),
		ctl("channel 1 clear", "1 fault cleared"),
		app("native 1", "image"),
		ctl("channel 1 fail create", "channel 1 fail create"),
		app("native 1", "native open failed"),
		app("native 1", "image"),
		ctl("stream nope stall", "", 1),
		// Words echoed in an answer reach no terminal as its commands.
		ctl("stream \x1b]0;x\x07\xff stall", "", 1, "\\x1B]0;x\\x07\\xFF"),
		ctl("channel 2 not-ready 1s", "", 1),
		ctl("daemon stall 1s 2s", "", 1),
		app("frame", "frame"),
		app("close", "closed"),
		app("descriptors", "descriptors 0"),
	};
	for (const Step &step : steps) {
		SCOPED_TRACE(step.text);
		if (step.to == Step::kControl) {
			std::vector<std::string> args = {"--control", socket};
			std::istringstream words(step.text);
			for (std::string word; words >> word;)
				args.push_back(word);
			RunResult result = run(args);
			EXPECT_EQ(result.status, step.status) << result.err;
			EXPECT_EQ(result.out, step.answer.empty() ? "" : step.answer + "\n");
			if (step.status != 0) {
				EXPECT_EQ(result.err.rfind("mirvo-sim: ", 0), 0u) << result.err;
				EXPECT_NE(result.err.find(step.log), std::string::npos) << result.err;
				EXPECT_EQ(std::count_if(result.err.begin(), result.err.end(),
				                        [](char c) { return c != '\n' && (c < 0x20 || c == 0x7f); }),
				          0)
					<< result.err;
			}
			continue;
		}
		running.send(step.text);
		std::vector<std::string> logs;
		std::string line;
		while ((line = running.next_line()) != step.answer && line.rfind("log: ", 0) == 0)
			logs.push_back(line);
		EXPECT_EQ(line, step.answer);
		if (!step.log.empty()) {
			EXPECT_TRUE(seen_in_order(logs, {step.log})) << ::testing::PrintToString(logs);
		}
	}
	EXPECT_EQ(running.finish(), 0);
	expect_nothing_left_behind();
	EXPECT_EQ(run({"--control", socket, "clear"}).status, 2);
}

} // namespace
