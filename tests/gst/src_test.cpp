// SPDX-License-Identifier: MIT
// mirvosrc in a GstHarness against the daemon stand-in: the first open with
// reconnect, the buffers of each media type (caps, strides, bytes), start
// and stop cycles, stopping while the daemon stalls, and what the element
// posts when the daemon fails or goes away. Its caps are tested in
// src_caps_test.cpp and its timing in src_timing_test.cpp.
#include "tests/gst/gst_fixture.h"

#include "tests/support/descriptor_count.h"

#include <gst/video/video.h>
#include <jpeglib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace mirvo::test {
namespace {

using namespace std::chrono_literals;

// Generous bound for "does not hang": a stop that waits for the daemon
// would wait until the test lets the daemon go, long after this.
constexpr auto kHangBound = 10s;

// ---------------------------------------------------------------------------
// With reconnect, a first open that finds no daemon, or a daemon that
// refuses, is tried again as a later one is (a warning each time, the same
// back-off), and the stream starts once the daemon serves it, 2 s on.
// Catches a change to PAUSED that fails at once although reconnect is set.

enum class Absent { kNoDaemon, kRefusing };

struct FirstOpenCase {
	const char *name;
	Absent absent;
	MIRVO_PRINT_AS_NAME(FirstOpenCase)
};

const FirstOpenCase kFirstOpenCases[] = {
	{"NoDaemon", Absent::kNoDaemon},
	{"DaemonRefuses", Absent::kRefusing},
};

class FirstOpen : public SrcTest, public ::testing::WithParamInterface<FirstOpenCase> {};

TEST_P(FirstOpen, WaitsForTheDaemonWithReconnect)
{
	const FirstOpenCase &c = GetParam();
	sim::FrameFormat format;
	format.width = 64;
	format.height = 48;
	auto refusing = std::make_shared<std::atomic<bool>>(true);
	auto choose = [refusing, format](const std::string &) {
		sim::SessionScript script;
		script.pull = sim::frames(sim::FrameSource(format).messages());
		if (*refusing)
			script.open = sim::reply(std::string("NO").append(14, ' '));
		return script;
	};
	daemon_->choose_scripts(choose);
	const std::string path = daemon_->path();
	if (c.absent == Absent::kNoDaemon)
		daemon_->stop();

	HarnessPtr h = harness("image/jpeg, width=64, height=48, framerate=30/1",
	                       {{"reconnect", "true"}});
	const auto started = std::chrono::steady_clock::now();
	EXPECT_NE(gst_element_set_state(h->element, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
	const auto types = GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING);
	for (unsigned retry_ms : {100, 200}) {
		Posted posted = next_posted(bus_.get(), types);
		EXPECT_EQ(posted.type, GST_MESSAGE_WARNING) << posted.text;
		EXPECT_EQ(posted.text, "Could not open the camera stream image/jpeg "
		                       "resolution=64x48&fps=30; trying again in " +
		                           std::to_string(retry_ms) + " ms.");
	}

	std::this_thread::sleep_until(started + 2s);
	if (c.absent == Absent::kNoDaemon) {
		daemon_ = std::make_unique<sim::FakeDaemon>(path);
		ASSERT_TRUE(daemon_->start());
		daemon_->choose_scripts(choose);
	}
	*refusing = false;
	BufferPtr buffer(gst_harness_pull(h.get()));
	ASSERT_NE(buffer, nullptr);
	EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(buffer.get(), GST_BUFFER_FLAG_DISCONT));
	// Warnings only, no error, all along.
	for (Posted posted = next_posted(bus_.get(), types, 0); posted.type != GST_MESSAGE_UNKNOWN;
	     posted = next_posted(bus_.get(), types, 0))
		EXPECT_EQ(posted.type, GST_MESSAGE_WARNING) << posted.text;
}

INSTANTIATE_TEST_SUITE_P(Src, FirstOpen, ::testing::ValuesIn(kFirstOpenCases), CaseName());

// ---------------------------------------------------------------------------
// GRAY8 buffers hold the daemon's Y800 pictures row by row. Where downstream
// reads GstVideoMeta the rows stay where the library put them, 16 bytes
// apart at least, and the meta gives that stride; otherwise they are at
// GStreamer's default stride. Catches a stride that the meta does not
// describe, rows read at the wrong distance, and a stale or repeated frame.

struct Gray8Case {
	const char *name;
	unsigned width, height;
	bool video_meta;  // downstream reads GstVideoMeta
	unsigned stride;  // where the rows are in the buffer
	MIRVO_PRINT_AS_NAME(Gray8Case)
};

const Gray8Case kGray8Cases[] = {
	{"OddWidthWithVideoMeta", 100, 10, true, 112},
	{"OddWidthWithoutVideoMeta", 100, 10, false, 100},
	{"NarrowWithoutVideoMeta", 50, 4, false, 52},
	{"AlignedWidthWithVideoMeta", 320, 24, true, 320},
	{"AlignedWidthWithoutVideoMeta", 320, 24, false, 320},
	{"OnePixelWithVideoMeta", 1, 1, true, 16},
	{"OnePixelWithoutVideoMeta", 1, 1, false, 4},
};

class Gray8 : public SrcTest, public ::testing::WithParamInterface<Gray8Case> {};

TEST_P(Gray8, RowsAtTheDescribedStride)
{
	const Gray8Case &c = GetParam();
	serve_what_is_asked();
	std::string sink_caps = "video/x-raw, format=GRAY8, width=" + std::to_string(c.width) +
	                        ", height=" + std::to_string(c.height) + ", framerate=30/1";
	HarnessPtr h = harness(sink_caps.c_str());
	if (c.video_meta)
		gst_harness_add_propose_allocation_meta(h.get(), GST_VIDEO_META_API_TYPE, nullptr);
	gst_harness_play(h.get());

	for (uint32_t n = 0; n < 3; ++n) {
		SCOPED_TRACE("frame " + std::to_string(n));
		BufferPtr buffer(gst_harness_pull(h.get()));
		ASSERT_NE(buffer, nullptr);
		GstVideoMeta *meta = gst_buffer_get_video_meta(buffer.get());
		if (c.video_meta) {
			ASSERT_NE(meta, nullptr);
		}
		if (meta) {
			EXPECT_EQ(meta->format, GST_VIDEO_FORMAT_GRAY8);
			EXPECT_EQ(meta->width, c.width);
			EXPECT_EQ(meta->height, c.height);
			EXPECT_EQ(meta->stride[0], int(c.stride));
			EXPECT_EQ(meta->offset[0], 0u);
		}
		std::string bytes = bytes_of(buffer.get());
		ASSERT_GE(bytes.size(), std::size_t(c.stride) * c.height);
		std::size_t wrong = 0;
		for (uint32_t y = 0; y < c.height; ++y)
			for (uint32_t x = 0; x < c.width; ++x)
				wrong += uint8_t(bytes[y * c.stride + x]) != sim::y800_pixel(x, y, n);
		EXPECT_EQ(wrong, 0u);
	}
}

INSTANTIATE_TEST_SUITE_P(Src, Gray8, ::testing::ValuesIn(kGray8Cases), CaseName());

// Where downstream reads GstVideoMeta, the buffer is the frame's own
// memory: 16-byte aligned, as the library allocates aligned frames. Catches a
// copy into memory of GStreamer's.
TEST_F(SrcTest, Gray8WithVideoMetaWrapsTheFrame)
{
	serve_what_is_asked();
	HarnessPtr h = harness("video/x-raw, format=GRAY8, width=100, height=10, framerate=30/1");
	gst_harness_add_propose_allocation_meta(h.get(), GST_VIDEO_META_API_TYPE, nullptr);
	gst_harness_play(h.get());
	for (int n = 0; n < 3; ++n) {
		BufferPtr buffer(gst_harness_pull(h.get()));
		ASSERT_NE(buffer, nullptr);
		ASSERT_EQ(gst_buffer_n_memory(buffer.get()), 1u);
		GstMemory *memory = gst_buffer_peek_memory(buffer.get(), 0);
		EXPECT_TRUE(GST_MEMORY_IS_READONLY(memory));
		GstMapInfo map;
		ASSERT_TRUE(gst_buffer_map(buffer.get(), &map, GST_MAP_READ));
		EXPECT_EQ(reinterpret_cast<uintptr_t>(map.data) % 16, 0u);
		EXPECT_EQ(map.size, 112u * 10u);
		gst_buffer_unmap(buffer.get(), &map);
	}
}

// A daemon that gives GRAY8 frames of another size than asked: the caps
// follow the frames where downstream takes the size, and the element stops
// with an error where it does not. Catches rows laid out by the wrong size.

struct FrameSizeCase {
	const char *name;
	const char *sink_caps;
	bool follows;
	MIRVO_PRINT_AS_NAME(FrameSizeCase)
};

const FrameSizeCase kFrameSizeCases[] = {
	{"DownstreamTakesIt", "video/x-raw, format=GRAY8, width=[ 1, 100 ], height=[ 1, 100 ]", true},
	{"DownstreamRefusesIt", "video/x-raw, format=GRAY8, width=100, height=100", false},
};

class FrameSize : public SrcTest, public ::testing::WithParamInterface<FrameSizeCase> {};

TEST_P(FrameSize, Gray8CapsFollowTheFrames)
{
	const FrameSizeCase &c = GetParam();
	sim::FrameFormat format;
	format.codec = sim::Codec::Y800;
	format.width = 24;
	format.height = 4;
	sim::SessionScript script;
	script.pull = sim::frames(sim::FrameSource(format).messages());
	daemon_->set_script(script);

	HarnessPtr h = harness(c.sink_caps);
	gst_harness_play(h.get());
	if (!c.follows) {
		Posted posted =
			next_posted(bus_.get(), GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
		EXPECT_EQ(posted.type, GST_MESSAGE_ERROR);
		EXPECT_EQ(posted.domain, GST_CORE_ERROR);
		EXPECT_EQ(posted.code, GST_CORE_ERROR_NEGOTIATION);
		EXPECT_EQ(posted.text, "The camera gives frames of 24x4, which downstream does not take.");
		return;
	}
	for (uint32_t n = 0; n < 2; ++n) {
		BufferPtr buffer(gst_harness_pull(h.get()));
		ASSERT_NE(buffer, nullptr);
		EXPECT_TRUE(bytes_of(buffer.get()) == sim::y800_image(24, 4, n));
	}
	GstCaps *caps = current_caps(h.get());
	GstCaps *expected =
		gst_caps_from_string("video/x-raw, format=GRAY8, width=24, height=4, framerate=15/1");
	EXPECT_TRUE(caps && gst_caps_is_equal(caps, expected)) << caps_text(caps);
	gst_caps_unref(expected);
	if (caps)
		gst_caps_unref(caps);
}

INSTANTIATE_TEST_SUITE_P(Src, FrameSize, ::testing::ValuesIn(kFrameSizeCases), CaseName());

// ---------------------------------------------------------------------------
// JPEG and H.264 buffers are the daemon's payloads byte for byte, one frame
// each; the JPEG pictures decode to the asked size and the daemon's pattern.
// Catches a cut or merged payload and caps of another size than the frames.

struct CompressedCase {
	const char *name;
	sim::Codec codec;
	const char *sink_caps;
	MIRVO_PRINT_AS_NAME(CompressedCase)
};

const CompressedCase kCompressedCases[] = {
	{"Jpeg", sim::Codec::Jpeg, "image/jpeg, width=320, height=240, framerate=30/1"},
	{"H264", sim::Codec::H264, "video/x-h264, width=320, height=240, framerate=30/1"},
};

class Compressed : public SrcTest, public ::testing::WithParamInterface<CompressedCase> {};

// Decodes `jpeg` and compares a few pixels with the daemon's pattern of frame n.
void expect_pattern(const std::string &jpeg, uint32_t n)
{
	jpeg_decompress_struct cinfo{};
	jpeg_error_mgr jerr{};
	cinfo.err = jpeg_std_error(&jerr);
	jpeg_create_decompress(&cinfo);
	jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(jpeg.data()), jpeg.size());
	ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
	jpeg_start_decompress(&cinfo);
	EXPECT_EQ(cinfo.output_width, 320u);
	EXPECT_EQ(cinfo.output_height, 240u);
	std::vector<unsigned char> row(cinfo.output_width * cinfo.output_components);
	while (cinfo.output_scanline < cinfo.output_height) {
		JSAMPROW rows[1] = {row.data()};
		uint32_t y = cinfo.output_scanline;
		jpeg_read_scanlines(&cinfo, rows, 1);
		if (cinfo.output_components != 3)
			continue;
		// Middles of bars (40 pixels wide, 4 further left each frame) and
		// of the shading's 64-row ramps, away from edges that JPEG blurs.
		if (y % 64 != 20)
			continue;
		for (uint32_t x : {20u - 4 * n, 100u - 4 * n, 220u - 4 * n}) {
			uint8_t expected[3];
			sim::pattern_rgb(x, y, n, expected);
			for (int ch = 0; ch < 3; ++ch)
				EXPECT_NEAR(row[x * 3 + ch], expected[ch], 12)
					<< "x " << x << " y " << y << " channel " << ch;
		}
	}
	jpeg_finish_decompress(&cinfo);
	jpeg_destroy_decompress(&cinfo);
}

TEST_P(Compressed, BuffersAreTheDaemonsPayloads)
{
	const CompressedCase &c = GetParam();
	serve_what_is_asked();
	HarnessPtr h = harness(c.sink_caps);
	gst_harness_play(h.get());

	sim::FrameFormat format;
	format.codec = c.codec;
	format.width = 320;
	format.height = 240;
	sim::FrameSource sent(format);
	for (uint32_t n = 0; n < 3; ++n) {
		SCOPED_TRACE("frame " + std::to_string(n));
		BufferPtr buffer(gst_harness_pull(h.get()));
		ASSERT_NE(buffer, nullptr);
		std::string bytes = bytes_of(buffer.get());
		EXPECT_TRUE(bytes == sent.frame(n).payload) << bytes.size() << " bytes";
		if (c.codec == sim::Codec::Jpeg)
			expect_pattern(bytes, n);
		else
			EXPECT_EQ(bytes.compare(0, 4, std::string("\0\0\0\1", 4)), 0);
	}
}

INSTANTIATE_TEST_SUITE_P(Src, Compressed, ::testing::ValuesIn(kCompressedCases), CaseName());

// ---------------------------------------------------------------------------
// Starting and stopping many times, with fresh elements and with one element
// taken back to NULL and to PLAYING again: every session ends, and no
// descriptor stays open. Catches a stream left open
// on stop or when the element goes, and a poll set that keeps descriptors.
TEST_F(SrcTest, StartStopCyclesLeaveNothingBehind)
{
	serve_what_is_asked();
	const char *caps = "image/jpeg, width=64, height=48, framerate=30/1";
	{
		// GStreamer opens a few descriptors of its own the first time round.
		HarnessPtr warm = harness(caps, {}, false);
		gst_harness_play(warm.get());
		BufferPtr(gst_harness_pull(warm.get()));
	}
	ASSERT_TRUE(daemon_->wait_sessions(1));
	int before = steady_descriptor_count();

	constexpr int kElements = 10, kCyclesEach = 5;
	for (int e = 0; e < kElements; ++e) {
		// Without a bus: messages kept on it would keep the element.
		HarnessPtr h = harness(caps, {}, false);
		for (int cycle = 0; cycle < kCyclesEach; ++cycle) {
			gst_harness_play(h.get());
			BufferPtr buffer(gst_harness_pull(h.get()));
			ASSERT_NE(buffer, nullptr) << "element " << e << " cycle " << cycle;
			buffer.reset();
			ASSERT_EQ(gst_element_set_state(h->element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
			// Buffers of this cycle still queued must not count for the next.
			while (GstBuffer *queued = gst_harness_try_pull(h.get()))
				gst_buffer_unref(queued);
		}
	}
	// Every session has ended: the element closed its socket.
	const std::size_t sessions = 1 + kElements * kCyclesEach;
	ASSERT_TRUE(daemon_->wait_sessions(sessions)) << daemon_->sessions_accepted() << " accepted, " << daemon_->sessions().size() << " ended";
	EXPECT_EQ(daemon_->sessions_accepted(), sessions);
	// The platform handles close their connections on GLib's D-Bus thread.
	EXPECT_EQ(settled_descriptor_count(before), before);
}

// ---------------------------------------------------------------------------
// A state change or a flush while the daemon is slow to send a frame ends the
// wait at once; after PAUSED the stream goes on with the frame asked for. Catches a stop that waits for the
// daemon, and a wait that cannot be interrupted.

enum class Interruption { kToNull, kToPaused, kFlush };

struct StallCase {
	const char *name;
	Interruption how;
	// The daemon stalls within the first frame message, not before it: the
	// wait is bounded then, and the stop reports nothing.
	bool inside_message;
	MIRVO_PRINT_AS_NAME(StallCase)
};

const StallCase kStallCases[] = {
	{"ToNull", Interruption::kToNull, false},
	{"ToPaused", Interruption::kToPaused, false},
	{"FlushStartAndStop", Interruption::kFlush, false},
	{"InsideAFrameToNull", Interruption::kToNull, true},
};

class Stall : public SrcTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stall, InterruptsTheWaitForAFrame)
{
	const StallCase &c = GetParam();
	// The first frame is held back until the test lets it go (or, should the
	// element never return, until well after the bound).
	auto asked = std::make_shared<std::promise<void>>();
	auto go = std::make_shared<std::promise<void>>();
	std::shared_future<void> released = go->get_future().share();
	sim::FrameFormat format;
	format.width = 64;
	format.height = 48;
	sim::FrameSource source(format);
	sim::SessionScript script;
	script.pull = sim::frames([asked, released, source, inside = c.inside_message](uint32_t n) {
		if (n == 0) {
			asked->set_value();
			if (!inside)
				released.wait_for(kHangBound * 3);
		}
		return source.frame(n).message();
	});
	if (c.inside_message)
		script.delivery = sim::stall_at({{0, 30, kHangBound * 3}});
	daemon_->set_script(script);

	HarnessPtr h = harness("image/jpeg, width=64, height=48, framerate=30/1");
	gst_harness_play(h.get());
	ASSERT_EQ(asked->get_future().wait_for(kHangBound), std::future_status::ready);
	std::this_thread::sleep_for(50ms);  // into the wait

	auto started = std::chrono::steady_clock::now();
	switch (c.how) {
	case Interruption::kToNull:
		EXPECT_EQ(gst_element_set_state(h->element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
		break;
	case Interruption::kToPaused:
		gst_element_set_state(h->element, GST_STATE_PAUSED);
		EXPECT_NE(gst_element_get_state(h->element, nullptr, nullptr, GST_CLOCK_TIME_NONE),
		          GST_STATE_CHANGE_FAILURE);
		break;
	case Interruption::kFlush:
		// What a flushing seek does upstream of a live source, which takes
		// no seek itself.
		EXPECT_TRUE(gst_harness_push_upstream_event(h.get(), gst_event_new_flush_start()));
		{
			// Held by the streaming thread until it has left the wait.
			GstPad *pad = gst_element_get_static_pad(h->element, "src");
			GST_PAD_STREAM_LOCK(pad);
			GST_PAD_STREAM_UNLOCK(pad);
			gst_object_unref(pad);
		}
		break;
	}
	auto took = std::chrono::steady_clock::now() - started;
	EXPECT_LT(took, kHangBound);
	go->set_value();
	GstMessage *error = gst_bus_pop_filtered(bus_.get(), GST_MESSAGE_ERROR);
	EXPECT_EQ(error, nullptr) << "the stop posted an error";
	if (error)
		gst_message_unref(error);

	if (c.how == Interruption::kToNull)
		return;
	if (c.how == Interruption::kFlush) {
		EXPECT_TRUE(gst_harness_push_upstream_event(h.get(), gst_event_new_flush_stop(TRUE)));
		return;
	}
	gst_element_set_state(h->element, GST_STATE_PLAYING);
	BufferPtr buffer(gst_harness_pull(h.get()));
	ASSERT_NE(buffer, nullptr);
	EXPECT_TRUE(bytes_of(buffer.get()) == source.frame(0).payload) << "not the frame asked for";
	buffer.reset(gst_harness_pull(h.get()));
	ASSERT_NE(buffer, nullptr);
	EXPECT_TRUE(bytes_of(buffer.get()) == source.frame(1).payload);
}

INSTANTIATE_TEST_SUITE_P(Src, Stall, ::testing::ValuesIn(kStallCases), CaseName());

// Going to NULL ends the library's own bounded waits too: an open that the
// daemon leaves unanswered (a reopen after a failure) and a frame that
// trickles in. The library's time-outs (5 s and 2 s) are far beyond the
// bound. Catches a stop that waits for them to run out.

enum class Waiting { kOpen, kFrameMessage };

struct StopCase {
	const char *name;
	Waiting waiting;
	MIRVO_PRINT_AS_NAME(StopCase)
};

const StopCase kStopCases[] = {
	{"WhileAnOpenIsUnanswered", Waiting::kOpen},
	{"WhileAFrameTrickles", Waiting::kFrameMessage},
};

class StopLatency : public SrcTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopLatency, StopEndsTheLibrarysWaits)
{
	const StopCase &c = GetParam();
	sim::FrameFormat format;
	format.width = 64;
	format.height = 48;
	auto opens = std::make_shared<std::atomic<int>>(0);
	sim::SessionScript script;
	script.pull = sim::frames(sim::FrameSource(format).messages());
	// Waiting in the open: the first session is cut inside its first frame
	// and the reopen that follows is never answered. Else each session
	// stalls inside its first frame.
	daemon_->choose_scripts([opens, script, waiting = c.waiting](const std::string &) {
		const bool first = opens->fetch_add(1) == 0;
		sim::SessionScript session = script;
		if (waiting != Waiting::kOpen)
			session.delivery = sim::stall_at({{0, 30, kHangBound * 3}});
		else if (first)
			session.delivery = sim::hang_up_after(30);
		else
			session.open = sim::reply_after(kHangBound * 3, sim::ok_reply());
		return session;
	});

	HarnessPtr h = harness("image/jpeg, width=64, height=48, framerate=30/1",
	                       {{"reconnect", "true"}});
	gst_harness_play(h.get());
	const int wanted = c.waiting == Waiting::kOpen ? 2 : 1;
	for (auto waited = 0ms; *opens < wanted && waited < kHangBound; waited += 10ms)
		std::this_thread::sleep_for(10ms);
	ASSERT_EQ(*opens, wanted);
	std::this_thread::sleep_for(200ms);  // into the wait

	auto started = std::chrono::steady_clock::now();
	EXPECT_EQ(gst_element_set_state(h->element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
	auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
		std::chrono::steady_clock::now() - started);
	EXPECT_LT(took, 1000ms);
	RecordProperty("stop_ms", int(took.count()));
	Posted posted = next_posted(bus_.get(), GST_MESSAGE_ERROR, 0);
	EXPECT_EQ(posted.type, GST_MESSAGE_UNKNOWN) << posted.text;
}

INSTANTIATE_TEST_SUITE_P(Src, StopLatency, ::testing::ValuesIn(kStopCases), CaseName());

// ---------------------------------------------------------------------------
// Failures are posted as element errors that say what failed: an open the
// daemon refuses, does not answer (within the open's time-out) or cannot
// take, a frame cut short, and a chosen stream that the platform does not
// have or that is of no format the element gives. Catches a failure that
// ends the stream silently or as a bare flow error, and an open that waits
// for ever.

enum class Fault {
	kOpenRefused,
	kOpenNotAnswered,
	kNoDaemon,
	kFrameCutShort,
	kNoStreamCache,
	kNone
};

struct FaultCase {
	const char *name;
	std::vector<std::string> streams;
	Settings settings;
	Fault fault;
	bool at_start;  // the state change to PLAYING fails
	GQuark (*domain)();
	int code;
	const char *text;
	const char *reason;  // in the debug text; nullptr: any
	MIRVO_PRINT_AS_NAME(FaultCase)
};

const FaultCase kFaultCases[] = {
	{"OpenRefused", kDefaultStreams, {}, Fault::kOpenRefused, true, gst_resource_error_quark,
	 GST_RESOURCE_ERROR_OPEN_READ,
	 "Could not open the camera stream image/jpeg resolution=64x48&fps=30.",
	 "The streaming daemon refused the stream. Its answer: \"NO              \"."},
	{"OpenNotAnswered", kDefaultStreams, {}, Fault::kOpenNotAnswered, true,
	 gst_resource_error_quark, GST_RESOURCE_ERROR_OPEN_READ,
	 "Could not open the camera stream image/jpeg resolution=64x48&fps=30.",
	 "The streaming daemon did not answer in time."},
	{"NoDaemon", kDefaultStreams, {}, Fault::kNoDaemon, true, gst_resource_error_quark,
	 GST_RESOURCE_ERROR_NOT_FOUND,
	 "Could not open the camera stream image/jpeg resolution=64x48&fps=30: no streaming daemon.",
	 "The streaming daemon is not running."},
	{"FrameCutShort", kDefaultStreams, {}, Fault::kFrameCutShort, false, gst_resource_error_quark,
	 GST_RESOURCE_ERROR_READ,
	 "Could not receive a frame of the camera stream image/jpeg resolution=64x48&fps=30.",
	 nullptr},
	{"NoPlatform", kDefaultStreams, {}, Fault::kNoStreamCache, true, gst_resource_error_quark,
	 GST_RESOURCE_ERROR_NOT_FOUND, "No camera platform here: its stream cache does not answer.",
	 nullptr},
	{"NoSuchPosition", kDefaultStreams, {{"stream", "3"}}, Fault::kNone, true,
	 gst_resource_error_quark, GST_RESOURCE_ERROR_NOT_FOUND, "The camera has no stream \"3\".", nullptr},
	{"NoSuchProperties", kDefaultStreams, {{"stream", "fps=15"}}, Fault::kNone, true,
	 gst_resource_error_quark, GST_RESOURCE_ERROR_NOT_FOUND,
	 "The camera has no stream \"fps=15\".", nullptr},
	{"NoList", {}, {{"stream", "0"}}, Fault::kNone, true, gst_resource_error_quark,
	 GST_RESOURCE_ERROR_NOT_FOUND,
	 "Could not read the camera's stream list to find stream \"0\".", nullptr},
	{"OtherRawFormat", {"video/x-raw-yuv resolution=64x48&sdk_format=NV12"}, {{"stream", "0"}},
	 Fault::kNone, true, gst_stream_error_quark, GST_STREAM_ERROR_FORMAT,
	 "The camera's stream \"0\" (video/x-raw-yuv resolution=64x48&sdk_format=NV12) is of no "
	 "format that this element gives.", nullptr},
	{"PropertiesOfNoFormat", kDefaultStreams, {{"properties", "sdk_format=NV12"}}, Fault::kNone,
	 true, gst_stream_error_quark, GST_STREAM_ERROR_FORMAT,
	 "The properties \"sdk_format=NV12\" fit no format that this element gives.", nullptr},
};

class Faults : public SrcTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, PostAnErrorSayingWhatFailed)
{
	const FaultCase &c = GetParam();
	sim::CacheScript cache;
	cache.streams = c.streams;
	cache.present = c.fault != Fault::kNoStreamCache;
	ASSERT_TRUE(services_.set_cache(cache));
	sim::FrameFormat format;
	format.width = 64;
	format.height = 48;
	sim::SessionScript script;
	script.pull = sim::frames(sim::FrameSource(format).messages());
	if (c.fault == Fault::kOpenRefused)
		script.open = sim::reply(std::string("NO").append(14, ' '));
	if (c.fault == Fault::kFrameCutShort)
		script.delivery = sim::hang_up_after(30);
	if (c.fault == Fault::kOpenNotAnswered)
		script.open = sim::reply_after(kHangBound * 3, sim::ok_reply());
	daemon_->set_script(script);
	if (c.fault == Fault::kNoDaemon)
		daemon_->stop();

	HarnessPtr h = harness("image/jpeg, width=64, height=48, framerate=30/1", c.settings);
	GstStateChangeReturn changed = gst_element_set_state(h->element, GST_STATE_PLAYING);
	if (c.at_start)
		EXPECT_EQ(changed, GST_STATE_CHANGE_FAILURE);
	else
		EXPECT_NE(changed, GST_STATE_CHANGE_FAILURE);

	Posted posted = next_posted(bus_.get(), GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
	EXPECT_EQ(posted.type, GST_MESSAGE_ERROR);
	EXPECT_EQ(posted.domain, c.domain());
	EXPECT_EQ(posted.code, c.code);
	EXPECT_EQ(posted.text, c.text);
	EXPECT_FALSE(posted.debug.empty());
	// Where it was posted, from the top of the source tree.
	EXPECT_EQ(posted.debug.rfind("gst/mirvo_src.cpp(", 0), 0u) << posted.debug;
	if (c.reason) {
		EXPECT_NE(posted.debug.find(c.reason), std::string::npos) << posted.debug;
	}
	// A failed state change: one error says it, no second, generic one.
	if (c.at_start) {
		EXPECT_EQ(next_posted(bus_.get(), GST_MESSAGE_ERROR, 1).type, GST_MESSAGE_UNKNOWN);
	}
	gst_element_set_state(h->element, GST_STATE_NULL);
}

INSTANTIATE_TEST_SUITE_P(Src, Faults, ::testing::ValuesIn(kFaultCases), CaseName());

// ---------------------------------------------------------------------------
// The daemon restarts under a playing element. Without reconnect the element
// stops with an error; with it, it warns each time it tries again and goes
// on with the restarted daemon's frames, the first marked discont, opening
// the same stream. Catches a reconnect that gives up, retries without
// telling, or reopens another stream.

class DaemonRestart : public SrcTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DaemonRestart, EndsOrReconnects)
{
	const bool reconnect = GetParam();
	serve_what_is_asked();
	HarnessPtr h = harness("image/jpeg, width=64, height=48, framerate=30/1",
	                       {{"reconnect", reconnect ? "true" : "false"}});
	gst_harness_play(h.get());
	for (int n = 0; n < 2; ++n)
		ASSERT_NE(BufferPtr(gst_harness_pull(h.get())), nullptr);

	std::string path = daemon_->path();
	daemon_->stop();
	std::vector<sim::SessionRecord> before = daemon_->sessions();
	ASSERT_EQ(before.size(), 1u);
	const auto types = GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING);

	if (!reconnect) {
		Posted posted = next_posted(bus_.get(), types);
		EXPECT_EQ(posted.type, GST_MESSAGE_ERROR);
		EXPECT_EQ(posted.code, GST_RESOURCE_ERROR_READ);
		EXPECT_EQ(posted.text,
		          "Could not receive a frame of the camera stream image/jpeg "
		          "resolution=64x48&fps=30.");
		return;
	}

	// The frame lost, then at least one open refused while no daemon listens.
	Posted lost = next_posted(bus_.get(), types);
	EXPECT_EQ(lost.type, GST_MESSAGE_WARNING);
	EXPECT_EQ(lost.text, "The camera stream image/jpeg resolution=64x48&fps=30 failed; "
	                     "reopening it in 100 ms.");
	Posted refused = next_posted(bus_.get(), types);
	EXPECT_EQ(refused.type, GST_MESSAGE_WARNING);
	EXPECT_EQ(refused.text, "Could not open the camera stream image/jpeg "
	                        "resolution=64x48&fps=30; trying again in 200 ms.");

	daemon_ = std::make_unique<sim::FakeDaemon>(path);
	ASSERT_TRUE(daemon_->start());
	serve_what_is_asked();
	// Frames still queued from the first session come first.
	BufferPtr buffer;
	do {
		buffer.reset(gst_harness_pull(h.get()));
		ASSERT_NE(buffer, nullptr);
	} while (!GST_BUFFER_FLAG_IS_SET(buffer.get(), GST_BUFFER_FLAG_DISCONT));
	ASSERT_NE(BufferPtr(gst_harness_pull(h.get())), nullptr);
	h.reset();

	std::string after = first_session_bytes();
	EXPECT_EQ(after.substr(0, after.find('\n')),
	          before[0].received.substr(0, before[0].received.find('\n')));
}

INSTANTIATE_TEST_SUITE_P(Src, DaemonRestart, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &row) {
	                         return row.param ? "WithReconnect" : "WithoutReconnect";
                         });

} // namespace
} // namespace mirvo::test
