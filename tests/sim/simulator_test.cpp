// mirvo-sim running real programs: mirvo-grab's saved frames are right, and
// whatever the command does, the simulator cleans up after itself and
// refuses bad options and camera descriptions with a clear message.
#include "case_name.h"
#include "simulator_fixture.h"

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <signal.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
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
	                      "resolution=160x120"});
	ASSERT_EQ(made.status, 0) << made.err;
	std::string y800;
	for (uint32_t i = 0; i < 2 * 48 * 16; ++i)
		y800.push_back(static_cast<char>(i * 7 + i / 48));
	std::ofstream(work_ + "/grey.raw", std::ios::binary) << y800;
	std::ofstream(work_ + "/camera.ini") << "[channel 1]\n"
	                                         "[stream files]\n"
	                                         "media-type=image/jpeg\n"
	                                         "source=jpeg-folder:" + work_ + "/jpegs\n"
	                                         "[stream raw]\n"
	                                         "media-type=video/x-raw-yuv\n"
	                                         "properties=resolution=48x16&sdk_format=Y800\n"
	                                         "source=y800-file:" + work_ + "/grey.raw\n";

	RunResult jpeg = run({"--fast", "--camera", "camera.ini", "--", MIRVO_GRAB, "-q", "-n", "3",
	                      "-o", "played", "image/jpeg", ""});
	ASSERT_EQ(jpeg.status, 0) << jpeg.err;
	EXPECT_EQ(read_file(work_ + "/played/frame-000001.jpg"), read_file(work_ + "/jpegs/frame-000001.jpg"));
	EXPECT_EQ(read_file(work_ + "/played/frame-000002.jpg"), read_file(work_ + "/jpegs/frame-000002.jpg"));
	EXPECT_EQ(read_file(work_ + "/played/frame-000003.jpg"), read_file(work_ + "/jpegs/frame-000001.jpg"));

	RunResult raw = run({"--fast", "--camera", "camera.ini", "--", MIRVO_GRAB, "-n", "3", "-o",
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
	MIRVO_PRINT_AS_NAME(RefusalCase)
};

const RefusalCase kRefusals[] = {
	{"UnknownOption", nullptr, {"--bogus", "--", "true"}, "Unknown option --bogus"},
	{"NoCommand", nullptr, {}, "no command given"},
	{"MissingCameraFile", nullptr, {"--camera", "nowhere.ini", "--", "true"}, "bad camera description"},
	{"NotAKeyFile", "this is not a key file", {}, "bad camera description"},
	{"UnknownGroup", "[channel 1]\n[lens]\n", {}, "[lens]: unknown group"},
	{"ChannelZero", "[channel 0]\n", {}, "[channel 0]: channels are numbered from 1"},
	{"BadFramerate", "[channel 1]\nsensor-max-framerate=fast\n", {}, "sensor-max-framerate: not a framerate"},
	{"BadResolutionList", "[channel 1]\nresolutions=640x480,big\n", {}, "resolutions: not a resolution"},
	{"BadMediaType", "[channel 1]\n[stream s]\nmedia-type=image/png\n", {}, "media-type: must be"},
	{"BadStreamResolution", "[channel 1]\n[stream s]\nmedia-type=image/jpeg\nproperties=resolution=0x10\n", {},
	 "resolution is not WIDTHxHEIGHT"},
	{"BadSource", "[channel 1]\n[stream s]\nmedia-type=image/jpeg\nsource=camera\n", {}, "source: must be"},
	{"MissingJpegFolder", "[channel 1]\n[stream s]\nmedia-type=image/jpeg\nsource=jpeg-folder:/no/such\n", {},
	 "no folder /no/such"},
	{"NoChannel", "[stream s]\nmedia-type=image/jpeg\n", {}, "no [channel N] group"},
};

class SimulatorRefusal : public Simulator, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SimulatorRefusal, ExitsNonZeroWithMessage)
{
	const RefusalCase &c = GetParam();
	std::vector<std::string> args = c.args;
	if (c.camera) {
		std::ofstream(work_ + "/camera.ini") << c.camera;
		args = {"--camera", "camera.ini", "--", "true"};
	}
	RunResult result = run(args);
	EXPECT_EQ(result.status, 2);
	EXPECT_EQ(result.err.rfind("mirvo-sim: ", 0), 0u) << result.err;
	EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
	expect_nothing_left_behind();
}

INSTANTIATE_TEST_SUITE_P(Sim, SimulatorRefusal, ::testing::ValuesIn(kRefusals),
                         mirvo::test::CaseName());

} // namespace
