// SPDX-License-Identifier: MIT
// mirvo-sim running real programs: mirvo-grab's saved frames are right, and
// whatever the command does, the simulator cleans up after itself and
// refuses bad options and camera descriptions with a clear message.
#include "tests/support/case_name.h"
#include "tests/sim/simulator_fixture.h"

#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <jpeglib.h>
#include <signal.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using mirvo::test::read_file;
using mirvo::test::RunResult;
using mirvo::test::Simulator;

struct JpegInfo {
	bool ok = false;
	unsigned width = 0, height = 0;
};

struct JpegError {
	jpeg_error_mgr manager;
	std::jmp_buf jump;
};

JpegInfo decode_jpeg(const std::string &bytes)
{
	JpegInfo info;
	jpeg_decompress_struct decoder;
	JpegError error;
	decoder.err = jpeg_std_error(&error.manager);
	error.manager.error_exit = [](j_common_ptr common) {
		std::longjmp(reinterpret_cast<JpegError *>(common->err)->jump, 1);
	};
	if (setjmp(error.jump)) {
		jpeg_destroy_decompress(&decoder);
		return JpegInfo();
	}
	jpeg_create_decompress(&decoder);
	jpeg_mem_src(&decoder, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
	jpeg_read_header(&decoder, TRUE);
	jpeg_start_decompress(&decoder);
	std::vector<unsigned char> row(decoder.output_width * decoder.output_components);
	while (decoder.output_scanline < decoder.output_height) {
		unsigned char *rows[] = {row.data()};
		jpeg_read_scanlines(&decoder, rows, 1);
	}
	info = {true, decoder.output_width, decoder.output_height};
	jpeg_finish_decompress(&decoder);
	jpeg_destroy_decompress(&decoder);
	return info;
}

// mirvo-grab on the built-in camera saves JPEG frames that decode to the size
// asked for. Catches a frame cut short, or the daemon ignoring the resolution.
TEST_F(Simulator, GrabSavesJpegFramesOfTheAskedSize)
{
	RunResult result = run({"--fast", "--", MIRVO_GRAB, "-n", "3", "-o", "out", "image/jpeg",
	                        "resolution=320x240"});
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_NE(result.out.find("stream: image/jpeg resolution=1280x720&fps=15"), std::string::npos)
		<< result.out;
	for (const char *name : {"frame-000001.jpg", "frame-000002.jpg", "frame-000003.jpg"}) {
		JpegInfo info = decode_jpeg(read_file(work_ + "/out/" + name));
		EXPECT_TRUE(info.ok) << name;
		EXPECT_EQ(info.width, 320u) << name;
		EXPECT_EQ(info.height, 240u) << name;
	}
	expect_nothing_left_behind();
}

// With its output and errors going to one file, as in a script's log,
// mirvo-grab's lines keep their order: the stream list and the open come
// before the progress line that standard error gets after a second. Catches
// standard output held back in its buffer until the end. 20 frames at 15
// frames a second take longer than that second.
TEST_F(Simulator, GrabLinesKeepTheirOrderInOneFile)
{
	const std::string script = std::string(MIRVO_GRAB) +
	                           " -q -n 20 -o out image/jpeg 'resolution=640x480&fps=15' >grab.txt 2>&1";
	RunResult result = run({"--", "sh", "-c", script});
	ASSERT_EQ(result.status, 0) << result.err;
	std::string text = read_file(work_ + "/grab.txt");
	std::size_t progress = text.find("... ");
	ASSERT_NE(progress, std::string::npos) << text;
	EXPECT_LT(text.find("stream: image/jpeg "), progress) << text;
	EXPECT_LT(text.find("opened image/jpeg "), progress) << text;
	expect_nothing_left_behind();
}

// A portrait Y800 stream: the PGM holds 1080 x 1920 pixels taken at the
// frame's 1088-byte stride. Catches rows written at the wrong stride.
TEST_F(Simulator, GrabSavesY800FramesAsPgm)
{
	RunResult result = run({"--fast", "--", MIRVO_GRAB, "-n", "2", "-o", "out", "video/x-raw-yuv",
	                        "resolution=1080x1920&sdk_format=Y800"});
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_NE(result.out.find("1080x1920, stride 1088"), std::string::npos) << result.out;
	std::string pgm = read_file(work_ + "/out/frame-000002.pgm");
	const std::string header = "P5\n1080 1920\n255\n";
	ASSERT_EQ(pgm.compare(0, header.size(), header), 0);
	ASSERT_EQ(pgm.size(), header.size() + 1080u * 1920u);
	// Frame 2 (sequence 1) of the daemon's Y800 pattern, row 1919 column 0
	// and row 1 column 1079: a misplaced row shows here.
	auto pixel = [](uint32_t x, uint32_t y, uint32_t n) {
		return static_cast<unsigned char>((x + 3 * y + 11 * n) ^ (y >> 3) ^ (x >> 8));
	};
	EXPECT_EQ(static_cast<unsigned char>(pgm[header.size() + 1919u * 1080u]), pixel(0, 1919, 1));
	EXPECT_EQ(static_cast<unsigned char>(pgm[header.size() + 1u * 1080u + 1079u]), pixel(1079, 1, 1));
	expect_nothing_left_behind();
}

// A camera whose streams play files: a folder of JPEG files comes out byte
// for byte in name order, a raw Y800 file frame by frame, both over again
// once they run out. Catches files played out of order, cut, or a raw frame
// taken at the wrong offset.
TEST_F(Simulator, CameraFilesArePlayedAsFrames)
{
	RunResult made = run({"--fast", "--", MIRVO_GRAB, "-q", "-n", "2", "-o", "jpegs", "image/jpeg",
	                      "resolution=320x240"});
	ASSERT_EQ(made.status, 0) << made.err;
	std::string y800;
	for (uint32_t i = 0; i < 2 * 48 * 16; ++i)
		y800.push_back(static_cast<char>(i * 7 + i / 48));
	std::ofstream(work_ + "/grey.raw", std::ios::binary) << y800;
	// Relative paths are taken from the camera file's folder, not the
	// current one.
	ASSERT_EQ(g_mkdir((work_ + "/cam").c_str(), 0700), 0);
	std::ofstream(work_ + "/cam/camera.ini") << "[channel 1]\n"
	                                             "[stream files]\n"
	                                             "media-type=image/jpeg\n"
	                                             "source=jpeg-folder:../jpegs\n"
	                                             "[stream raw]\n"
	                                             "media-type=video/x-raw-yuv\n"
	                                             "properties=resolution=48x16&sdk_format=Y800\n"
	                                             "source=y800-file:../grey.raw\n";

	RunResult jpeg = run({"--fast", "--camera", "cam/camera.ini", "--", MIRVO_GRAB, "-q", "-n", "3",
	                      "-o", "played", "image/jpeg", ""});
	ASSERT_EQ(jpeg.status, 0) << jpeg.err;
	EXPECT_EQ(read_file(work_ + "/played/frame-000001.jpg"), read_file(work_ + "/jpegs/frame-000001.jpg"));
	EXPECT_EQ(read_file(work_ + "/played/frame-000002.jpg"), read_file(work_ + "/jpegs/frame-000002.jpg"));
	EXPECT_EQ(read_file(work_ + "/played/frame-000003.jpg"), read_file(work_ + "/jpegs/frame-000001.jpg"));

	RunResult raw = run({"--fast", "--camera", "cam/camera.ini", "--", MIRVO_GRAB, "-n", "3", "-o",
	                     "grey", "video/x-raw-yuv", "sdk_format=Y800"});
	ASSERT_EQ(raw.status, 0) << raw.err;
	EXPECT_NE(raw.out.find("48x16, stride 48"), std::string::npos) << raw.out;
	const std::string header = "P5\n48 16\n255\n";
	EXPECT_EQ(read_file(work_ + "/grey/frame-000001.pgm"), header + y800.substr(0, 768));
	EXPECT_EQ(read_file(work_ + "/grey/frame-000002.pgm"), header + y800.substr(768, 768));
	EXPECT_EQ(read_file(work_ + "/grey/frame-000003.pgm"), header + y800.substr(0, 768));
	expect_nothing_left_behind();
}

// The native path under the simulator: the driver's nodes are emulated in
// the unmodified program, paced by the camera's framerate, and each image
// buffer (100x60 rounds up to 112x64, 2 bytes a pixel) is saved whole.
TEST_F(Simulator, NativeGrabSavesWholeImageBuffers)
{
	RunResult result = run({"--fast", "--", MIRVO_NATIVE_GRAB, "-n", "2", "-o", "out", "100x60"});
	ASSERT_EQ(result.status, 0) << result.err;
	const std::string header = "P5\n224 64\n255\n";
	for (const char *name : {"image-000001.pgm", "image-000002.pgm"}) {
		std::string pgm = read_file(work_ + "/out/" + name);
		EXPECT_EQ(pgm.compare(0, header.size(), header), 0) << name;
		EXPECT_EQ(pgm.size(), header.size() + 14336u) << name;
	}
	expect_nothing_left_behind();
}

// The command's status is the simulator's, a crash included, and a crash
// leaves no bus, socket or folder behind.
TEST_F(Simulator, CommandStatusAndCrashLeaveNothingBehind)
{
	EXPECT_EQ(run({"--", "sh", "-c", "exit 7"}).status, 7);
	expect_nothing_left_behind();
	EXPECT_EQ(run({"--", "sh", "-c", "test -n \"$DBUS_SYSTEM_BUS_ADDRESS\" && kill -SEGV $$"}).status,
	          128 + SIGSEGV);
	expect_nothing_left_behind();
	RunResult missing = run({"--", "no-such-program-here"});
	EXPECT_EQ(missing.status, 127);
	EXPECT_NE(missing.err.find("cannot run no-such-program-here"), std::string::npos) << missing.err;
	expect_nothing_left_behind();
}

// The simulator interrupted while the command runs: the signal reaches the
// command, and the simulator still cleans up.
TEST_F(Simulator, InterruptReachesCommandAndCleansUp)
{
	RunResult result = run({"--", "sh", "-c", "kill -INT $PPID; exec sleep 5"});
	EXPECT_EQ(result.status, 128 + SIGINT);
	expect_nothing_left_behind();
}

struct RefusalCase {
	const char *name;
	const char *camera;  // the camera file's text; nullptr: no --camera
	std::vector<std::string> args;
	const char *message;
	const char *camera_path = "camera.ini";  // where the camera file goes
	MIRVO_PRINT_AS_NAME(RefusalCase)
};

const RefusalCase kRefusals[] = {
	{"UnknownOption", nullptr, {"--bogus", "--", "true"}, "unknown option --bogus; try mirvo-sim --help"},
	// Not taken for no --control at all, which would run the words.
	{"EmptyControlSocket", nullptr, {"--control", "", "sh", "-c", "echo ran"}, "--control needs a SOCKET"},
	{"UnknownShortOption", nullptr, {"-x", "--", "true"}, "unknown option -x; try mirvo-sim --help"},
	{"FlagWithValue", nullptr, {"--fast=yes", "--", "true"}, "--fast takes no value"},
	{"OptionWithoutValue", nullptr, {"--camera"}, "--camera needs a FILE"},
	{"NoCommand", nullptr, {}, "no command given; try mirvo-sim --help"},
	{"MissingCameraFile", nullptr, {"--camera", "nowhere.ini", "--", "true"}, "bad camera description"},
	{"NotAKeyFile", "this is not a key file", {},
	 "camera.ini:1: \"this is not a key file\" is not a [group], a KEY=VALUE line or a # comment"},
	{"UnclosedHeader", "[channel 1\n", {}, "camera.ini:1: a group header ends with ]"},
	{"KeyBeforeGroup", "media-type=image/jpeg\n[channel 1]\n", {},
	 "camera.ini:1: media-type: a key before the first [group]"},
	{"UnknownGroup", "[channel 1]\n[lens]\n", {},
	 "camera.ini:2: [lens]: unknown group (groups are [channel N], [stream NAME], [fault NAME])"},
	{"MisspeltGroup", "# typo\n[chanel 1]\n", {},
	 "camera.ini:2: [chanel 1]: unknown group (did you mean [channel 1]?)"},
	{"GroupWithoutName", "[channel 1]\n[stream]\nmedia-type=image/jpeg\n", {},
	 "camera.ini:2: [stream]: needs a name: [stream NAME]"},
	{"ChannelTwice", "[channel 1]\n\n[channel 1]\n", {},
	 "camera.ini:3: [channel 1]: described twice (first on line 1)"},
	// One channel, whatever the number's text: not two halves mixed.
	{"ChannelTwiceInTwoWritings", "[channel 1]\nmax-framerate=1000\n[channel 01]\nresolutions=640x480\n", {},
	 "camera.ini:3: [channel 01]: described twice (first on line 1 as [channel 1])"},
	{"ChannelWithAPlus", "[channel +1]\n", {}, "camera.ini:1: [channel +1]: channels are numbered from 1"},
	{"MisspeltFramerateKey", "[channel 1]\nsensor-max-framrate=30000\n", {},
	 "camera.ini:2: [channel 1] sensor-max-framrate: unknown key (did you mean sensor-max-framerate?)"},
	{"MisspeltSourceKey", "[channel 1]\n[stream s]\nmedia-type=image/jpeg\nsourse=pattern\n", {},
	 "camera.ini:4: [stream s] sourse: unknown key (did you mean source?)"},
	{"UnknownKey", "[channel 1]\nzoom=2\n", {},
	 "camera.ini:2: [channel 1] zoom: unknown key (keys are sensor-max-framerate, max-framerate, "
	 "resolutions, optimal-resolutions)"},
	{"KeyTwice", "[channel 1]\nmax-framerate=1\nmax-framerate = 2\n", {},
	 "camera.ini:3: [channel 1] max-framerate: given twice (first on line 2)"},
	{"ChannelZero", "[channel 0]\n", {}, "camera.ini:1: [channel 0]: channels are numbered from 1"},
	{"BadFramerate", "[channel 1]\nsensor-max-framerate=fast\n", {},
	 "camera.ini:2: [channel 1] sensor-max-framerate: not a framerate"},
	{"BadResolutionList", "[channel 1]\nresolutions=640x480,big\n", {},
	 "camera.ini:2: [channel 1] resolutions: not a resolution: \"big\""},
	{"BadMediaType", "[channel 1]\n[stream s]\nmedia-type=image/png\n", {},
	 "camera.ini:3: [stream s] media-type: must be"},
	{"NoMediaType", "[channel 1]\n[stream s]\nsource=pattern\n", {}, "camera.ini:2: [stream s] media-type: must be"},
	// A fault names a stream by one word: no fault could hit these.
	{"StreamNameOfTwoWords", "[channel 1]\n[stream a b]\nmedia-type=image/jpeg\n", {},
	 "camera.ini:2: [stream a b]: a stream's name is one word, which faults name it by: no spaces or tabs"},
	{"StreamNameWithATab", "[channel 1]\n[stream a\tb]\nmedia-type=image/jpeg\n", {},
	 "camera.ini:2: [stream a\\x09b]: a stream's name is one word"},
	{"BadStreamResolution", "[channel 1]\n[stream s]\nmedia-type=image/jpeg\nproperties=resolution=0x10\n", {},
	 "camera.ini:4: [stream s] properties: resolution is not WIDTHxHEIGHT"},
	{"RawFormatNotMade", "[channel 1]\n[stream s]\nmedia-type=video/x-raw-yuv\nproperties=sdk_format=NV12\n", {},
	 "camera.ini:4: [stream s] properties: sdk_format=NV12: the simulator makes Y800 frames only"},
	{"BadSource", "[channel 1]\n[stream s]\nmedia-type=image/jpeg\nsource=camera\n", {},
	 "camera.ini:4: [stream s] source: must be"},
	{"MissingJpegFolder", "[channel 1]\n[stream s]\nmedia-type=image/jpeg\nsource=jpeg-folder:/no/such\n", {},
	 "camera.ini:4: [stream s] source: no folder /no/such"},
	// work/pictures exists; sub/pictures, where the camera file points, does not.
	{"RelativeFolderFromCameraFile", "[channel 1]\n[stream s]\nmedia-type=image/jpeg\nsource=jpeg-folder:pictures\n",
	 {}, "sub/camera.ini:4: [stream s] source: no folder sub/pictures", "sub/camera.ini"},
	{"NoChannel", "[stream s]\nmedia-type=image/jpeg\n", {}, "camera.ini: no [channel N] group"},
	{"Y800FileNotARegularFile", "[channel 1]\n[stream s]\nmedia-type=video/x-raw-yuv\nsource=y800-file:/dev/zero\n",
	 {}, "camera.ini:4: [stream s] source: not a regular file: /dev/zero"},
	{"Y800FileAFolder", "[channel 1]\n[stream s]\nmedia-type=video/x-raw-yuv\nsource=y800-file:/\n",
	 {}, "camera.ini:4: [stream s] source: a folder, not a file: /"},
	{"MissingY800File", "[channel 1]\n[stream s]\nmedia-type=video/x-raw-yuv\nsource=y800-file:/no/such\n",
	 {}, "camera.ini:4: [stream s] source: no file /no/such"},
	{"FaultStartBeyondADay", "[channel 1]\n[fault f]\nhits=daemon\ndoes=refuse\nstart=86401s\n", {},
	 "camera.ini:5: [fault f] start: a time of at most 1 day (86400s), or N frames, not \"86401s\""},
	{"FaultStartBeyondTheMostFrames",
	 "[channel 1]\n[fault f]\nhits=daemon\ndoes=refuse\nstart=4294967296 frames\n", {},
	 "camera.ini:5: [fault f] start: at most 4294967295 frames, not \"4294967296 frames\""},
	{"MisspeltFaultKey", "[channel 1]\n[fault f]\nhits=daemon\ndoes=restart\nlast=2s\n", {},
	 "camera.ini:5: [fault f] last: unknown key (did you mean lasts?)"},
	{"BadFaultValue", "[channel 1]\n[fault f]\nhits=daemon\ndoes=explode\n", {},
	 "camera.ini:4: [fault f] does: unknown action \"explode\""},
	{"FaultOnAMissingStream", "[channel 1]\n[fault f]\ndoes=stall\nhits=stream nowhere\n", {},
	 "camera.ini:4: [fault f] hits: no [stream nowhere] group"},
};

class SimulatorRefusal : public Simulator, public ::testing::WithParamInterface<RefusalCase> {};

// Each refusal is one line on standard error naming what is wrong, status 2,
// and the simulator starts nothing.
TEST_P(SimulatorRefusal, ExitsWithStatusTwoAndOneLineMessage)
{
	const RefusalCase &c = GetParam();
	std::vector<std::string> args = c.args;
	ASSERT_EQ(g_mkdir((work_ + "/pictures").c_str(), 0700), 0);
	ASSERT_EQ(g_mkdir((work_ + "/sub").c_str(), 0700), 0);
	if (c.camera) {
		std::ofstream(work_ + "/" + c.camera_path) << c.camera;
		args = {"--camera", c.camera_path, "--", "true"};
	}
	RunResult result = run(args);
	EXPECT_EQ(result.status, 2);
	EXPECT_EQ(result.out, "");
	EXPECT_EQ(result.err.rfind("mirvo-sim: ", 0), 0u) << result.err;
	EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
	EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
	expect_nothing_left_behind();
}

INSTANTIATE_TEST_SUITE_P(Sim, SimulatorRefusal, ::testing::ValuesIn(kRefusals),
                         mirvo::test::CaseName());

// The lines of `text` that contain `part`, with every "[digits]" turned into
// "[PID]".
std::vector<std::string> lines_with(const std::string &text, const std::string &part)
{
	std::vector<std::string> found;
	std::size_t at = 0;
	while (at < text.size()) {
		std::size_t end = text.find('\n', at);
		if (end == std::string::npos)
			end = text.size();
		std::string line = text.substr(at, end - at);
		at = end + 1;
		for (std::size_t open = line.find('['); open != std::string::npos; open = line.find('[', open + 1)) {
			std::size_t close = line.find(']', open);
			if (close != std::string::npos && close > open + 1 &&
			    line.find_first_not_of("0123456789", open + 1) == close)
				line.replace(open + 1, close - open - 1, "PID");
		}
		if (line.find(part) != std::string::npos)
			found.push_back(line);
	}
	return found;
}

// What the library writes to the system log shows on the simulator's
// standard error with its priority and the program's name, whatever else the
// program prints. Catches log lines lost on a PC without a log daemon.
TEST_F(Simulator, LibraryLogLineShowsWithItsPriority)
{
	RunResult result = run({"--fast", "--", MIRVO_GRAB, "-n", "1", "image/png", ""});
	EXPECT_NE(result.status, 0);
	EXPECT_EQ(lines_with(result.err, "Invalid media type!"),
	          std::vector<std::string>{"mirvo-grab[PID]: warning: Invalid media type!"})
		<< result.err;
	expect_nothing_left_behind();
}

struct LogWriterCase {
	const char *name;
	const char *program;
	const char *passed_on_as;  // the C library function each call reaches
	MIRVO_PRINT_AS_NAME(LogWriterCase)
};

const LogWriterCase kLogWriters[] = {
	{"Plain", SYSLOG_WRITER, "vsyslog"},
	{"Fortified", SYSLOG_WRITER_FORTIFIED, "__vsyslog_chk"},
};

class SimulatorLogWriter : public Simulator, public ::testing::WithParamInterface<LogWriterCase> {};

// Every form of a system log call is echoed (with %m, the openlog()
// identity, the log mask honoured) and still passed on to what comes next:
// here the application's own LD_PRELOAD library, which the simulator keeps
// behind its own. Catches a form not interposed, a call swallowed, or the
// application's preload dropped or put in front.
TEST_P(SimulatorLogWriter, EchoesEveryLineAndPassesItOn)
{
	const LogWriterCase &c = GetParam();
	RunResult result = run({"--", c.program}, {{"LD_PRELOAD", SYSLOG_SINK}});
	ASSERT_EQ(result.status, 0) << result.err;
	gchar *base = g_path_get_basename(c.program);
	const std::string program = base;
	g_free(base);
	const std::string tag = program + "[PID]: ";
	EXPECT_EQ(lines_with(result.err, ""),
	          (std::vector<std::string>{tag + "error: first plain line, 1",
	                                    tag + "warning: through vsyslog: 2",
	                                    tag + "notice: gone: No such file or directory",
	                                    "named-writer[PID]: info: after openlog",
	                                    tag + "crit: after closelog"}))
		<< result.err;
	const std::string sink = std::string("sink ") + c.passed_on_as + " ";
	EXPECT_EQ(lines_with(result.out, ""),
	          (std::vector<std::string>{sink + "3: first plain line, 1", sink + "4: through vsyslog: 2",
	                                    sink + "5: gone: No such file or directory",
	                                    sink + "7: held back by the mask", sink + "6: after openlog",
	                                    sink + "2: after closelog"}))
		<< result.out;
	expect_nothing_left_behind();
}

INSTANTIATE_TEST_SUITE_P(Sim, SimulatorLogWriter, ::testing::ValuesIn(kLogWriters),
                         mirvo::test::CaseName());

// --verbose shows the platform's side: each open and its reply (a refusal
// with its reason), each session's end, the D-Bus calls answered and the
// driver's commands; the bus daemon's own chatter stays out. Catches a
// refused open that the developer cannot see.
TEST_F(Simulator, VerboseShowsThePlatformSide)
{
	const std::string script = std::string(MIRVO_GRAB) + " -q -n 2 -o a image/jpeg resolution=640x481; " +
	                           MIRVO_GRAB + " -q -n 2 -o b image/jpeg ''; " + MIRVO_NATIVE_GRAB +
	                           " -q -n 1 -o c 64x48";
	RunResult result = run({"--verbose", "--fast", "--", "sh", "-c", script});
	ASSERT_EQ(result.status, 0) << result.err;
	for (const char *line : {
		     "mirvo-sim: daemon: session 1: OPEN video videocodec=jpeg&resolution=640x481: refused with "
		     "\"NO bad resolutio\": no image/jpeg stream offers 640x481; offered: 1280x720 (stream "
		     "mjpeg), and the channels' resolution lists",
		     "mirvo-sim: daemon: session 2: OPEN video videocodec=jpeg&: OK, stream mjpeg, 1280x720 at 15 fps",
		     "mirvo-sim: daemon: session 2 ended after 2 frames: the client sent CLOSE",
		     "mirvo-sim: bus: com.orvex.Streamer /com/orvex/Streamer/Cache com.orvex.Streamer.Cache."
		     "GetStreams(): (['image/jpeg resolution=1280x720&fps=15', 'video/x-h264 "
		     "resolution=1920x1080&fps=30', 'video/x-raw-yuv resolution=640x480&fps=15&sdk_format=Y800'],)",
		     "mirvo-sim: bus: com.orvex.ImageControl /com/orvex/ImageControl/0/0 "
		     "org.freedesktop.DBus.Properties.Get('com.orvex.ImageControlStream', 'SensorMaxFramerate'): "
		     "(<30000>,)",
		     "mirvo-sim: driver: mirvo-native-grab[PID]: fd ",
		     ": create the stream object, a frame every 33333 us: done",
		     ": queue the slot of request page 0x",
		     ": destroy the stream object: done",
	     })
		EXPECT_FALSE(lines_with(result.err, line).empty()) << line << "\n" << result.err;
	EXPECT_EQ(lines_with(result.err, "dbus-daemon"), std::vector<std::string>{}) << result.err;
	EXPECT_EQ(lines_with(result.err, "fd limit"), std::vector<std::string>{}) << result.err;
	expect_nothing_left_behind();
}

// --log FILE takes the simulator's lines and the program's log lines; its
// standard error keeps only what the program itself prints there.
TEST_F(Simulator, LogFileTakesEverything)
{
	RunResult result = run({"--verbose", "--log", "sim.log", "--", MIRVO_GRAB, "-n", "1", "image/png", ""});
	EXPECT_NE(result.status, 0);
	EXPECT_EQ(lines_with(result.err, "mirvo-sim: "), std::vector<std::string>{}) << result.err;
	EXPECT_EQ(lines_with(result.err, "Invalid media type!"), std::vector<std::string>{}) << result.err;
	std::string log = read_file(work_ + "/sim.log");
	EXPECT_EQ(lines_with(log, "Invalid media type!"),
	          std::vector<std::string>{"mirvo-grab[PID]: warning: Invalid media type!"})
		<< log;
	EXPECT_EQ(lines_with(log, "mirvo-sim: running ").size(), 1u) << log;
	expect_nothing_left_behind();
}

struct HonestCase {
	const char *name;
	const char *camera;  // nullptr: the built-in camera
	std::vector<std::string> command;
	int status;
	const char *out;  // the whole standard output, or nullptr: not checked
	std::vector<std::string> err;  // lines that standard error shows (PIDs as [PID])
	MIRVO_PRINT_AS_NAME(HonestCase)
};

const char kFileCamera[] = "[channel 1]\n"
                           "sensor-max-framerate=25000\n"
                           "[stream raw]\n"
                           "media-type=video/x-raw-yuv\n"
                           "properties=resolution=48x16&sdk_format=Y800\n"
                           "source=y800-file:grey.raw\n"
                           "[stream jpeg]\n"
                           "media-type=image/jpeg\n";

const HonestCase kHonest[] = {
	{"JpegAtUnlistedResolution", nullptr, {MIRVO_GRAB, "-q", "-n", "1", "image/jpeg", "resolution=640x481"}, 1,
	 nullptr,
	 {"mirvo-sim: daemon: session 1: OPEN video videocodec=jpeg&resolution=640x481: refused with \"NO bad "
	  "resolutio\": no image/jpeg stream offers 640x481; offered: 1280x720 (stream mjpeg), and the "
	  "channels' resolution lists"}},
	{"JpegAtListedResolution", nullptr, {MIRVO_GRAB, "-q", "-n", "1", "image/jpeg", "resolution=360x640"}, 0,
	 nullptr,
	 {"mirvo-sim: daemon: session 1: OPEN video videocodec=jpeg&resolution=360x640: OK, stream mjpeg, "
	  "360x640 at 15 fps"}},
	// A file is served at its own size only.
	{"Y800LargerThanItsFile", kFileCamera,
	 {MIRVO_GRAB, "-q", "-n", "1", "video/x-raw-yuv", "resolution=640x480&sdk_format=Y800"}, 1, nullptr,
	 {"mirvo-sim: daemon: session 1: OPEN video resolution=640x480&videoformat=GRAY8: refused with \"NO bad "
	  "resolutio\": no video/x-raw-yuv stream offers 640x480; offered: 48x16 (stream raw)"}},
	{"CodecNotOffered", kFileCamera, {MIRVO_GRAB, "-q", "-n", "1", "video/x-h264", ""}, 1, nullptr,
	 {"mirvo-sim: daemon: session 1: OPEN video videocodec=h264&: refused with \"NO no such strea\": the "
	  "camera has no video/x-h264 stream"}},
	{"FormatNotOffered", nullptr, {MIRVO_GRAB, "-q", "-n", "1", "video/x-raw-yuv", "sdk_format=NV12"}, 1,
	 nullptr,
	 {"mirvo-sim: daemon: session 1: OPEN video videoformat=NV12: refused with \"NO bad format   \": "
	  "videoformat=NV12: the camera's raw streams are GRAY8 (sdk_format=Y800)"}},
	{"DescribedChannel", nullptr, {PLATFORM_PROBE, "1"}, 0,
	 "resolutions: 1920x1080,1280x720,1080x1920,800x600,640x480,360x640,320x240\n"
	 "optimal: 1920x1080,1280x720,640x480\nframerate: 30000\nnative: opened\n",
	 {}},
	// The lists are NULL, as are the framerate and the node, as on a camera
	// without the channel.
	{"ChannelNotDescribed", nullptr, {PLATFORM_PROBE, "2"}, 0,
	 "resolutions: NULL\noptimal: NULL\nframerate: 0\nnative: NULL\n",
	 {"mirvo-sim: driver: platform_probe[PID]: /dev/cam1: no such node",
	  "platform_probe[PID]: error: Unable to open native device /dev/cam1!"}},
	{"ChannelWithoutLists", kFileCamera, {PLATFORM_PROBE, "1"}, 0,
	 "resolutions: NULL\noptimal: NULL\nframerate: 25000\nnative: opened\n", {}},
};

class SimulatorHonesty : public Simulator, public ::testing::WithParamInterface<HonestCase> {};

// The simulator answers only what the camera has: an open for a resolution,
// codec or format that no stream offers is refused with a reply that is not
// "OK", and --verbose says why; channels that are not described have no lists
// and no node.
TEST_P(SimulatorHonesty, AnswersOnlyWhatTheCameraHas)
{
	const HonestCase &c = GetParam();
	std::vector<std::string> args = {"--verbose", "--fast"};
	if (c.camera) {
		std::ofstream(work_ + "/grey.raw", std::ios::binary) << std::string(48 * 16, 'g');
		std::ofstream(work_ + "/camera.ini") << c.camera;
		args.insert(args.end(), {"--camera", "camera.ini"});
	}
	args.push_back("--");
	args.insert(args.end(), c.command.begin(), c.command.end());
	RunResult result = run(args);
	EXPECT_EQ(result.status, c.status) << result.err;
	if (c.out) {
		EXPECT_EQ(result.out, c.out);
	}
	for (const std::string &line : c.err)
		EXPECT_EQ(lines_with(result.err, line), std::vector<std::string>{line}) << result.err;
	expect_nothing_left_behind();
}

INSTANTIATE_TEST_SUITE_P(Sim, SimulatorHonesty, ::testing::ValuesIn(kHonest), mirvo::test::CaseName());

struct TmpdirCase {
	const char *name;
	std::string folder;  // under the test's TMPDIR
	MIRVO_PRINT_AS_NAME(TmpdirCase)
};

const TmpdirCase kTmpdirs[] = {
	{"Space", "a b"},      {"Comma", "a,b"},    {"Semicolon", "a;b"}, {"Equals", "a=b"},
	{"DoubleQuote", "a\"b"}, {"Quote", "a'b"},   {"Percent", "a%2fb"}, {"Markup", "a&amp;<b>"},
};

class SimulatorTmpdir : public Simulator, public ::testing::WithParamInterface<TmpdirCase> {};

// Bus addresses and the bus configuration carry the folder's path escaped:
// the bus starts there, and the application reaches it.
TEST_P(SimulatorTmpdir, AnyFolderNameWorks)
{
	const std::string folder = tmp_ + "/" + GetParam().folder;
	ASSERT_EQ(g_mkdir(folder.c_str(), 0700), 0);
	RunResult result = run({"--", PLATFORM_PROBE, "1"}, {{"TMPDIR", folder}});
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_NE(result.out.find("framerate: 30000\n"), std::string::npos) << result.out;
	EXPECT_EQ(g_rmdir(folder.c_str()), 0) << "the simulator left something in " << folder;
	expect_nothing_left_behind();
}

INSTANTIATE_TEST_SUITE_P(Sim, SimulatorTmpdir, ::testing::ValuesIn(kTmpdirs), mirvo::test::CaseName());

// A relative TMPDIR still gives COMMAND paths that hold wherever it goes.
TEST_F(Simulator, RelativeTmpdirGivesAbsolutePaths)
{
	ASSERT_EQ(g_mkdir((work_ + "/rel").c_str(), 0700), 0);
	RunResult result = run({"--", "sh", "-c", std::string("cd / && exec ") + PLATFORM_PROBE + " 1"},
	                       {{"TMPDIR", "rel"}});
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_NE(result.out.find("framerate: 30000\n"), std::string::npos) << result.out;
	EXPECT_EQ(g_rmdir((work_ + "/rel").c_str()), 0) << "the simulator left something in rel";
	expect_nothing_left_behind();
}

// A folder too deep for its sockets' paths is refused at once, by name;
// one just short enough works.
TEST_F(Simulator, TmpdirTooLongIsRefused)
{
	// The longest path: TMPDIR/mirvo-sim-XXXXXX/system_bus_socket, 99 bytes.
	constexpr std::size_t kLongestTmpdir = 99 - std::strlen("/mirvo-sim-XXXXXX/system_bus_socket");
	ASSERT_LT(tmp_.size() + 1, kLongestTmpdir);
	for (std::size_t length : {kLongestTmpdir, kLongestTmpdir + 1, kLongestTmpdir + 40}) {
		SCOPED_TRACE(length);
		const std::string folder = tmp_ + "/" + std::string(length - tmp_.size() - 1, 'd');
		ASSERT_EQ(g_mkdir(folder.c_str(), 0700), 0);
		RunResult result = run({"--", "true"}, {{"TMPDIR", folder}});
		if (length == kLongestTmpdir) {
			EXPECT_EQ(result.status, 0) << result.err;
		} else {
			EXPECT_EQ(result.status, 2);
			EXPECT_EQ(result.err.rfind("mirvo-sim: TMPDIR names a folder too long for the "
			                           "simulator's sockets: ", 0), 0u)
				<< result.err;
			EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
		}
		EXPECT_EQ(g_rmdir(folder.c_str()), 0) << "left in " << folder;
	}
	expect_nothing_left_behind();
}

struct PaceCase {
	const char *name;
	int interval_ms;  // the consumer's pause between frames
	int widest_gap;   // in frame periods, between neighbouring stamps
	double mean_gap;  // at least, in frame periods
	const char *fault = "";  // added to the camera file
	MIRVO_PRINT_AS_NAME(PaceCase)
};

// The stream's frames are 100 ms apart.
const PaceCase kPaces[] = {
	{"ConsumerKeepsUp", 0, 1, 1.0},
	{"ConsumerAtHalfTheRate", 200, 3, 1.5},
	// The frames captured during a stall are missed: the first after it is
	// a fresh one, not the one held back.
	{"AfterAStall", 0, 9, 1.0, "[fault s]\nhits=stream mjpeg\ndoes=stall\nstart=3 frames\nlasts=600ms\n"},
};

class SimulatorPace : public Simulator, public ::testing::WithParamInterface<PaceCase> {};

// Frames are captured on the stream's clock and stamped with that time: a
// consumer that keeps up gets each in turn, a slower one sees the frames it
// missed as gaps between whole periods, and none gets a frame older than
// about a period (nor one from the future).
TEST_P(SimulatorPace, StampsAreCaptureTimes)
{
	const PaceCase &c = GetParam();
	constexpr int64_t kPeriodUs = 100000;
	constexpr int kFrames = 8;
	std::ofstream(work_ + "/camera.ini") << "[channel 1]\n[stream mjpeg]\nmedia-type=image/jpeg\n"
	                                        "properties=resolution=160x120&fps=10\n"
	                                     << c.fault;
	RunResult result = run({"--camera", "camera.ini", "--", PACED_CONSUMER, "image/jpeg",
	                        "resolution=160x120&fps=10", std::to_string(kFrames),
	                        std::to_string(c.interval_ms)});
	ASSERT_EQ(result.status, 0) << result.err << result.out;
	std::istringstream lines(result.out);
	std::vector<int64_t> stamps;
	for (int64_t stamp, lag; lines >> stamp >> lag;) {
		stamps.push_back(stamp);
		EXPECT_LT(lag, 2 * kPeriodUs) << "frame " << stamps.size() << " arrived stale\n" << result.out;
		EXPECT_GT(lag, -5000) << "frame " << stamps.size() << " stamped in the future\n" << result.out;
	}
	ASSERT_EQ(stamps.size(), std::size_t{kFrames}) << result.out;
	for (std::size_t i = 1; i < stamps.size(); ++i) {
		const int64_t gap = stamps[i] - stamps[i - 1];
		EXPECT_EQ(gap % kPeriodUs, 0) << result.out;
		EXPECT_GE(gap, kPeriodUs) << result.out;
		EXPECT_LE(gap, c.widest_gap * kPeriodUs) << result.out;
	}
	EXPECT_GE(double(stamps.back() - stamps.front()) / kPeriodUs, c.mean_gap * (kFrames - 1))
		<< result.out;
	g_remove((work_ + "/camera.ini").c_str());
	expect_nothing_left_behind();
}

INSTANTIATE_TEST_SUITE_P(Sim, SimulatorPace, ::testing::ValuesIn(kPaces), mirvo::test::CaseName());

// The reason for a refused open reaches the developer without --verbose:
// all the application itself learns is that the open failed.
TEST_F(Simulator, RefusedOpenIsSaidWithoutVerbose)
{
	RunResult result =
	    run({"--fast", "--", MIRVO_GRAB, "-q", "-n", "1", "image/jpeg", "resolution=640x481"});
	EXPECT_EQ(result.status, 1);
	const std::string line =
	    "mirvo-sim: daemon: session 1: OPEN video videocodec=jpeg&resolution=640x481: refused with "
	    "\"NO bad resolutio\": no image/jpeg stream offers 640x481; offered: 1280x720 (stream mjpeg), "
	    "and the channels' resolution lists";
	EXPECT_EQ(lines_with(result.err, line), std::vector<std::string>{line}) << result.err;
	expect_nothing_left_behind();
}

// A JPEG folder plays pictures of the stream's resolution only: one of
// another size is refused at start, naming it, whether the resolution is
// given or taken from the first picture, with the line of its source.
TEST_F(Simulator, JpegFolderOfMixedSizesIsRefused)
{
	ASSERT_EQ(g_mkdir((work_ + "/sub").c_str(), 0700), 0);
	ASSERT_EQ(run({"--fast", "--", MIRVO_GRAB, "-q", "-n", "2", "-o", "sub/pictures", "image/jpeg",
	               "resolution=320x240"})
	              .status,
	          0);
	ASSERT_EQ(run({"--fast", "--", MIRVO_GRAB, "-q", "-n", "1", "-o", "large", "image/jpeg",
	               "resolution=640x480"})
	              .status,
	          0);
	std::ofstream(work_ + "/sub/pictures/frame-000009.jpg", std::ios::binary)
		<< read_file(work_ + "/large/frame-000001.jpg");
	for (const char *properties : {"", "properties=resolution=320x240\n"}) {
		std::ofstream(work_ + "/sub/camera.ini") << "[channel 1]\n[stream files]\nmedia-type=image/jpeg\n"
		                                         << properties << "source=jpeg-folder:pictures\n";
		RunResult result = run({"--camera", "sub/camera.ini", "--", "true"});
		EXPECT_EQ(result.status, 2);
		std::string expected = std::string("mirvo-sim: sub/camera.ini:") + (*properties ? "5" : "4") +
		                       ": [stream files] source: sub/pictures/frame-000009.jpg is 640x480, "
		                       "not the stream's 320x240" +
		                       (*properties ? "" : " (that of its first picture)") + "\n";
		EXPECT_EQ(result.err, expected);
	}
	expect_nothing_left_behind();
}

// --help (and -h) prints the usage once, every option with its default, the
// camera file's groups and keys, the exit statuses and the environment, on
// standard output.
TEST_F(Simulator, HelpNamesEveryOptionKeyStatusAndVariable)
{
	for (const char *option : {"--help", "-h"}) {
		RunResult result = run({option});
		EXPECT_EQ(result.status, 0) << option;
		EXPECT_EQ(result.err, "") << option;
		EXPECT_EQ(result.out.rfind("Usage: mirvo-sim [OPTIONS] [--] COMMAND [ARGS...]\n", 0), 0u) << result.out;
		EXPECT_EQ(result.out.find("Usage:", 1), std::string::npos) << result.out;
		for (const char *named : {"-c, --camera FILE", "-f, --fast", "--log FILE", "--print-camera",
		                          "--sysroot DIR", "default: $MIRVO_SYSROOT", "--control SOCKET",
		                          "[fault NAME]", "hits=", "does=",
		                          "-v, --verbose", "-h, --help", "default: the built-in camera",
		                          "default: each stream's fps", "default: standard error", "default: off",
		                          "[channel N]", "sensor-max-framerate=N", "max-framerate=N",
		                          "resolutions=WxH,...", "optimal-resolutions=WxH,...", "[stream NAME]",
		                          "media-type=TYPE", "properties=KEY=VALUE&...", "source=SOURCE",
		                          "is refused at start", "Exit status:", "128 + N", "2    a bad option",
		                          "127  COMMAND could not be run", "Environment:", "TMPDIR", "LD_PRELOAD",
		                          "DBUS_SYSTEM_BUS_ADDRESS", "TSAN_OPTIONS", "MIRVO_SIM_",
		                          "Frame timestamps:", "  leave (service NAME, stream NAME)",
		                          "at most 1 day (86400s)", "N frames at most\n4294967295"})
			EXPECT_NE(result.out.find(named), std::string::npos) << named;
	}
}

// --print-camera prints the camera in use with a comment on every key: the
// guide's example is exactly the built-in camera, the output reads back as
// the same camera, and a camera file is shown as read, not the built-in one.
TEST_F(Simulator, PrintCameraIsTheGuidesExampleAndReadsBack)
{
	RunResult builtin = run({"--print-camera"});
	ASSERT_EQ(builtin.status, 0) << builtin.err;
	EXPECT_NE(read_file(SIMULATOR_GUIDE).find("```ini\n" + builtin.out + "```\n"), std::string::npos)
		<< "the guide's camera example differs from mirvo-sim --print-camera:\n"
		<< builtin.out;

	std::ofstream(work_ + "/printed.ini") << builtin.out;
	RunResult again = run({"--camera", "printed.ini", "--print-camera"});
	EXPECT_EQ(again.status, 0) << again.err;
	EXPECT_EQ(again.out, builtin.out);

	std::ofstream(work_ + "/mine.ini") << "# my camera\n[channel 2]\n  resolutions = 640x480 \n";
	RunResult mine = run({"--camera", "mine.ini", "--print-camera"});
	EXPECT_EQ(mine.status, 0) << mine.err;
	EXPECT_NE(mine.out.find("[channel 2]\n# The channel's resolution list. Pattern streams serve each of "
	                        "these\n# resolutions too. Omitted: the list is NULL.\nresolutions=640x480\n"),
	          std::string::npos)
		<< mine.out;
	EXPECT_EQ(mine.out.find("my camera"), std::string::npos) << mine.out;
	EXPECT_EQ(mine.out.find("[stream"), std::string::npos) << mine.out;
}

} // namespace
