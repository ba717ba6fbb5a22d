// SPDX-License-Identifier: MIT
// GStreamer's own tools with the plugin of this build on the simulated
// camera (mirvo-sim): the guide's pipelines give the right pictures, the
// device monitor lists the camera's streams, and gst-inspect-1.0 documents
// the element.
#include "sim/frames/frame_source.h"
#include "tests/support/temp_dir.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mirvo::test {
namespace {

struct RunResult {
	int status = -1;
	std::string out;
	std::string err;
};

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t count_of(const std::string &text, const std::string &what)
{
	std::size_t count = 0;
	for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		++count;
	return count;
}

class Pipelines : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_FALSE(work_.empty()); }

	// Runs `mirvosrc num-buffers=BUFFERS [reconnect=true] ! fakesink` under
	// mirvo-sim (at the camera's pace) on the camera file `camera` of the
	// work folder.
	RunResult run_on_camera(const char *camera, int buffers, bool reconnect)
	{
		std::vector<std::string> args = {MIRVO_SIM, "--camera", path(camera), "--", GST_LAUNCH,
		                                 "mirvosrc", "num-buffers=" + std::to_string(buffers)};
		if (reconnect)
			args.push_back("reconnect=true");
		for (const char *rest : {"!", "fakesink"})
			args.push_back(rest);
		return run(args, false);
	}

	// Runs `command` in the work folder, under mirvo-sim unless `simulated`
	// is false, with the plugin of this build on GStreamer's plugin path
	// and a registry of the test's own.
	RunResult run(std::vector<std::string> command, bool simulated = true)
	{
		std::vector<std::string> args;
		if (simulated)
			args = {MIRVO_SIM, "--fast", "--"};
		args.insert(args.end(), command.begin(), command.end());
		std::vector<char *> argv;
		for (std::string &arg : args)
			argv.push_back(arg.data());
		argv.push_back(nullptr);

		gchar **env = g_get_environ();
		env = g_environ_setenv(env, "GST_PLUGIN_PATH_1_0", MIRVO_GST_PLUGIN_DIR, TRUE);
		env = g_environ_setenv(env, "GST_REGISTRY_1_0", (work_ + "/registry.bin").c_str(),
		                       TRUE);
		env = g_environ_unsetenv(env, "DISPLAY");
		env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
		if (*MIRVO_SANITIZER_PRELOAD) {
			// GStreamer's programs carry no sanitizer runtime; the plugin of
			// a sanitizer build needs it loaded first.
			env = g_environ_setenv(env, "LD_PRELOAD", MIRVO_SANITIZER_PRELOAD, TRUE);
			env = g_environ_setenv(env, "ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0",
			                       TRUE);
		}
		gchar *out = nullptr, *err = nullptr;
		gint wait_status = 0;
		GError *error = nullptr;
		RunResult result;
		if (!g_spawn_sync(work_.c_str(), argv.data(), env, G_SPAWN_DEFAULT, nullptr,
		                  nullptr, &out, &err, &wait_status, &error)) {
			ADD_FAILURE() << "cannot run " << args[0] << ": " << error->message;
			g_error_free(error);
		} else {
			result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
			                                       : 128 + WTERMSIG(wait_status);
			result.out = out;
			result.err = err;
		}
		g_free(out);
		g_free(err);
		g_strfreev(env);
		return result;
	}

	std::string path(const char *name) const { return work_ + "/" + name; }

	TempDir dir_{"mirvo-gst-test"};
	std::string work_ = dir_.path();
};

// The view pipeline, with a file in place of the display: three pictures of
// the camera's JPEG stream as the platform lists it (1280 x 720), decoded to
// the daemon's pattern. Catches a plugin that GStreamer cannot find, and
// frames that do not decode or are not the camera's.
TEST_F(Pipelines, ViewDecodesTheCamerasJpegStream)
{
	RunResult r = run({GST_LAUNCH, "-q", "mirvosrc", "num-buffers=3", "!", "jpegdec", "!",
	                   "videoconvert", "!", "video/x-raw,format=RGB", "!", "filesink",
	                   "location=view.rgb"});
	ASSERT_EQ(r.status, 0) << r.err;
	std::string rgb = read_file(path("view.rgb"));
	const std::size_t frame = 1280 * 720 * 3;
	ASSERT_EQ(rgb.size(), 3 * frame);
	for (uint32_t n = 0; n < 3; ++n) {
		for (uint32_t y : {20u, 340u, 660u}) {
			for (uint32_t x : {20u - 4 * n, 500u - 4 * n, 1220u - 4 * n}) {
				uint8_t expected[3];
				sim::pattern_rgb(x, y, n, expected);
				for (int ch = 0; ch < 3; ++ch)
					EXPECT_NEAR(uint8_t(rgb[n * frame + (y * 1280 + x) * 3 + ch]), expected[ch], 16)
						<< "frame " << n << " x " << x << " y " << y;
			}
		}
	}
}

// The PTS of each buffer "pts: H:MM:SS.NNNNNNNNN" in fakesink's messages.
std::vector<double> pts_of(const std::string &out)
{
	std::vector<double> seconds;
	const std::string key = "pts: ";
	for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
		unsigned h = 0, m = 0;
		double s = 0;
		if (std::sscanf(out.c_str() + at + key.size(), "%u:%u:%lf", &h, &m, &s) == 3)
			seconds.push_back(h * 3600.0 + m * 60.0 + s);
	}
	return seconds;
}

// A synchronising sink right after the element, no queue, the camera at its
// own pace: buffers a frame interval apart at the stream's rate, and no
// request to add queues. Catches a frame asked for only once the last has
// been shown (the sink's wait and the daemon's add up), buffers stamped with
// their arrival, and a latency that leaves the sink no room.
TEST_F(Pipelines, SynchronisingSinkGetsTheCamerasRate)
{
	for (const char *caps : {"video/x-h264,width=1280,height=720,framerate=30/1",
	                         "image/jpeg,width=1280,height=720,framerate=15/1"}) {
		SCOPED_TRACE(caps);
		RunResult r = run({MIRVO_SIM, "--", GST_LAUNCH, "-v", "mirvosrc", "num-buffers=20", "!",
		                   caps, "!", "fakesink", "sync=true", "silent=false"},
		                  false);
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ((r.out + r.err).find("add queues"), std::string::npos) << r.out << r.err;
		double interval = std::strstr(caps, "30/1") ? 1.0 / 30 : 1.0 / 15;
		std::vector<double> pts = pts_of(r.out);
		ASSERT_EQ(pts.size(), 20u) << r.out;
		for (std::size_t n = 1; n < pts.size(); ++n)
			EXPECT_NEAR(pts[n] - pts[n - 1], interval, 0.001) << "buffer " << n;
	}
}

// The recording pipeline: 30 H.264 access units of the asked size in an MP4
// file that demuxes to the same 30 with that size. Catches access units that
// the parser cannot take and a file that ends early (EOS not handled).
TEST_F(Pipelines, RecordWritesTheH264StreamIntoAnMp4File)
{
	RunResult r = run({GST_LAUNCH, "-q", "-e", "mirvosrc", "num-buffers=30", "!",
	                   "video/x-h264,width=1280,height=720", "!", "h264parse", "!", "mp4mux", "!",
	                   "filesink", "location=camera.mp4"});
	ASSERT_EQ(r.status, 0) << r.err;
	RunResult check = run({GST_LAUNCH, "-v", "filesrc", "location=camera.mp4", "!", "qtdemux", "!",
	                       "fakesink", "silent=false"},
	                      false);
	ASSERT_EQ(check.status, 0) << check.err;
	EXPECT_NE(check.out.find("video/x-h264"), std::string::npos) << check.out;
	EXPECT_NE(check.out.find("width=(int)1280, height=(int)720"), std::string::npos) << check.out;
	EXPECT_EQ(count_of(check.out, "last-message = chain"), 30u) << check.out;
}

// GRAY8 into an application through appsink (the guide's reader), and into
// a file sink: the daemon's Y800 pictures row for row, at a width (360)
// whose rows the library pads to 16 bytes (368). Catches rows read at the
// wrong stride by a downstream that does or does not read GstVideoMeta.
TEST_F(Pipelines, Gray8FramesReachTheApplicationRowForRow)
{
	RunResult app = run({MIRVO_GRAY8_READER, "360", "640", "3", path("app.raw")});
	ASSERT_EQ(app.status, 0) << app.err;
	RunResult file = run({GST_LAUNCH, "-q", "mirvosrc", "num-buffers=3", "!",
	                      "video/x-raw,format=GRAY8,width=360,height=640", "!", "filesink",
	                      "location=gray8.raw"});
	ASSERT_EQ(file.status, 0) << file.err;

	std::string expected;
	for (uint32_t n = 0; n < 3; ++n)
		expected += sim::y800_image(360, 640, n);
	EXPECT_TRUE(read_file(path("app.raw")) == expected) << app.err;
	EXPECT_TRUE(read_file(path("gray8.raw")) == expected);
}

// The streaming daemon restarts after 10 frames and is back 1 s later.
// Without reconnect the pipeline ends with the element's error; with it, it
// warns while it reopens the stream and gets all its frames. Catches an
// element that hangs or ends silently when the daemon goes away.
TEST_F(Pipelines, DaemonRestartEndsOrIsSurvivedWithReconnect)
{
	g_file_set_contents(path("restart.ini").c_str(),
	                    "[channel 1]\nsensor-max-framerate=30000\n"
	                    "[stream mjpeg]\nmedia-type=image/jpeg\n"
	                    "properties=resolution=320x240&fps=30\n"
	                    "[fault restart]\nhits=daemon\ndoes=restart\nstart=10 frames\nlasts=1s\n",
	                    -1, nullptr);
	for (bool reconnect : {false, true}) {
		SCOPED_TRACE(reconnect ? "reconnect" : "no reconnect");
		RunResult r = run_on_camera("restart.ini", 30, reconnect);
		std::string all = r.out + r.err;
		if (reconnect) {
			EXPECT_EQ(r.status, 0) << all;
			EXPECT_NE(all.find("WARNING: from element /GstPipeline:pipeline0/GstMirvoSrc:mirvosrc0: "
			                   "The camera stream image/jpeg resolution=320x240&fps=30 failed; "
			                   "reopening it in 100 ms."),
			          std::string::npos)
				<< all;
			EXPECT_NE(all.find("Got EOS"), std::string::npos) << all;
		} else {
			EXPECT_NE(r.status, 0) << all;
			EXPECT_NE(all.find("ERROR: from element /GstPipeline:pipeline0/GstMirvoSrc:mirvosrc0: "
			                   "Could not receive a frame of the camera stream image/jpeg "
			                   "resolution=320x240&fps=30."),
			          std::string::npos)
				<< all;
		}
	}
}

// The first open finds no daemon (it comes 2 s after the pipeline starts,
// as at the camera's boot). With reconnect the pipeline warns while it
// waits and then gets all its frames; without it, it fails at once. Catches
// a first open that reconnect does not cover.
TEST_F(Pipelines, DaemonLaterThanThePipelineWithReconnect)
{
	g_file_set_contents(path("late.ini").c_str(),
	                    "[channel 1]\nsensor-max-framerate=30000\n"
	                    "[stream mjpeg]\nmedia-type=image/jpeg\n"
	                    "properties=resolution=320x240&fps=30\n"
	                    "[fault boot]\nhits=daemon\ndoes=restart\nstart=0s\nlasts=2s\n",
	                    -1, nullptr);
	for (bool reconnect : {false, true}) {
		SCOPED_TRACE(reconnect ? "reconnect" : "no reconnect");
		RunResult r = run_on_camera("late.ini", 10, reconnect);
		std::string all = r.out + r.err;
		const std::string opening = "from element /GstPipeline:pipeline0/GstMirvoSrc:mirvosrc0: "
		                            "Could not open the camera stream image/jpeg "
		                            "resolution=320x240&fps=30";
		if (reconnect) {
			EXPECT_EQ(r.status, 0) << all;
			EXPECT_NE(all.find("WARNING: " + opening + "; trying again in 100 ms."),
			          std::string::npos)
				<< all;
			EXPECT_NE(all.find("Got EOS"), std::string::npos) << all;
		} else {
			EXPECT_NE(r.status, 0) << all;
			EXPECT_NE(all.find("ERROR: " + opening), std::string::npos) << all;
		}
	}
}

// On a camera whose channel 2 gives at most 15 frames a second and lists
// sizes of its own, a stream of channel 2 (camera=2) is offered at its rates
// and sizes only: 30/1 and a size only channel 1 lists do not negotiate
// (instead of frames at 15 under caps that say 30, or a refused open).
TEST_F(Pipelines, CapsAreTheNamedChannels)
{
	struct Case {
		const char *caps;
		const char *negotiated;  // nullptr: not negotiated
	};
	const Case kCases[] = {
		{"image/jpeg,framerate=30/1", nullptr},
		{"image/jpeg,width=1920,height=1080", nullptr},
		{"image/jpeg", "image/jpeg, width=(int)800, height=(int)600, framerate=(fraction)15/1"},
		{"image/jpeg,width=640,height=480",
		 "image/jpeg, width=(int)640, height=(int)480, framerate=(fraction)15/1"},
	};
	for (const Case &c : kCases) {
		SCOPED_TRACE(c.caps);
		RunResult r = run({MIRVO_SIM, "--verbose", "--camera", MIRVO_TWO_CHANNELS, "--",
		                   GST_LAUNCH, "-v", "mirvosrc", "properties=camera=2", "num-buffers=3",
		                   "!", c.caps, "!", "fakesink"},
		                  false);
		std::string all = r.out + r.err;
		if (!c.negotiated) {
			EXPECT_NE(r.status, 0) << all;
			EXPECT_NE(all.find("not-negotiated"), std::string::npos) << all;
			continue;
		}
		EXPECT_EQ(r.status, 0) << all;
		EXPECT_NE(r.out.find("mirvosrc0.GstPad:src: caps = " + std::string(c.negotiated)),
		          std::string::npos)
			<< all;
		EXPECT_EQ(all.find("maximum framerate"), std::string::npos) << all;
	}
}

// gst-device-monitor-1.0 lists the simulated camera's three streams with
// their caps and the launch line that opens each.
TEST_F(Pipelines, DeviceMonitorListsTheCamerasStreams)
{
	RunResult r = run({GST_DEVICE_MONITOR, "Video/Source"});
	ASSERT_EQ(r.status, 0) << r.err;
	for (const char *expected : {
		     "Camera stream 0 (image/jpeg resolution=1280x720&fps=15)",
		     "image/jpeg, width=1280, height=720, framerate=15/1",
		     "Camera stream 1 (video/x-h264 resolution=1920x1080&fps=30)",
		     "Camera stream 2 (video/x-raw-yuv resolution=640x480&fps=15&sdk_format=Y800)",
		     "video/x-raw, format=GRAY8, width=640, height=480, framerate=15/1",
		     "mirvosrc stream=\"resolution\\=640x480\\&fps\\=15\\&sdk_format\\=Y800\"",
	     })
		EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
}

// autovideosrc takes the camera where its platform is and passes the element
// by where it is not (its change to READY fails). Catches a rank that
// autovideosrc ignores and an element that takes any machine for a camera.
TEST_F(Pipelines, AutovideosrcPicksTheCameraOnlyOnTheCamera)
{
	for (bool simulated : {true, false}) {
		SCOPED_TRACE(simulated ? "on the simulated camera" : "without a camera");
		RunResult r = run({GST_LAUNCH, "-v", "autovideosrc", "!", "fakesink", "num-buffers=3"},
		                  simulated);
		ASSERT_EQ(r.status, 0) << r.out << r.err;
		EXPECT_EQ(r.out.find("autovideosrc0/GstMirvoSrc") != std::string::npos, simulated)
			<< r.out;
	}
}

// The value of the first line of `text` that begins with `key`, up to its
// end, without the blanks that follow the key; "" for none.
std::string value_of(const std::string &text, const std::string &key)
{
	std::size_t at = text.find(key);
	if (at == std::string::npos)
		return std::string();
	at = text.find_first_not_of(' ', at + key.size());
	std::size_t end = text.find('\n', at);
	return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// gst-inspect-1.0 documents every property of the element and its pad
// template, its rank (autovideosrc considers it), licence, the Debian
// package that holds it, its maintainers with their address as author, and
// an origin that no installation's folder is part of. Catches metadata that
// drifts from debian/control and an origin fixed to one prefix.
TEST_F(Pipelines, InspectDocumentsTheElement)
{
	RunResult r = run({GST_INSPECT, "mirvosrc"}, false);
	ASSERT_EQ(r.status, 0) << r.err;
	for (const char *expected : {"SRC template: 'src'", "image/jpeg", "stream-format: byte-stream",
	                             "format: GRAY8", "properties          :", "stream              :",
	                             "reconnect           :", "Boolean. Default: false",
	                             "Rank                     secondary", "License                  MIT/X11"})
		EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;

	const std::string control = read_file(MIRVO_DEBIAN_CONTROL);
	ASSERT_NE(control.find("Package: gstreamer1.0-mirvo\n"), std::string::npos);
	EXPECT_EQ(value_of(r.out, "Binary package"), "gstreamer1.0-mirvo") << r.out;
	const std::string author = value_of(r.out, "Author");
	EXPECT_EQ(author, value_of(control, "Maintainer:")) << r.out;
	EXPECT_NE(author.find('@'), std::string::npos) << author;
	const std::string origin = value_of(r.out, "Origin URL");
	EXPECT_FALSE(origin.empty()) << r.out;
	EXPECT_EQ(origin.find(MIRVO_INSTALL_PREFIX), std::string::npos) << origin;
	EXPECT_EQ(origin.rfind("file:", 0), std::string::npos) << origin;
	EXPECT_EQ(r.out.find("Unknown package origin"), std::string::npos) << r.out;
}

} // namespace
} // namespace mirvo::test
