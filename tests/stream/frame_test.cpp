// SPDX-License-Identifier: MIT
// Frames through the exported functions against the daemon stand-in on a
// real socket: plain and aligned layouts, the cached row geometry, headers
// that do not fit it, cut messages, call counts, and real JPEG pictures.
#include "tests/stream/aligned_fill.h"
#include "tests/support/case_name.h"
#include "tests/support/daemon_fixture.h"
#include "sim/frames/frame_source.h"
#include "tests/support/io_shaping.h"
#include "mirvo.h"
#include "tests/stream/reported_cache.h"

// jpeglib.h needs FILE declared before it.
#include <cstdio>
#include <jpeglib.h>

#include <glib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace mirvo::test {
namespace {

constexpr char kY800[] = "sdk_format=Y800";

// A raw frame of `height` packed rows of `row_bytes` pattern bytes; the
// header says `width`, which need not be the row length.
sim::Frame y800_frame(uint32_t row_bytes, uint32_t height, uint32_t sequence, uint32_t width = 0)
{
	sim::Frame frame;
	frame.payload = sim::y800_image(row_bytes, height, sequence);
	frame.size = static_cast<uint32_t>(frame.payload.size());
	frame.width = width ? width : row_bytes;
	frame.height = height;
	frame.timestamp = 1000 + sequence;
	return frame;
}

// 64-bit FNV-1a.
uint64_t checksum(const void *data, std::size_t length)
{
	uint64_t hash = 0xcbf29ce484222325u;
	for (std::size_t i = 0; i < length; ++i) {
		hash ^= static_cast<const uint8_t *>(data)[i];
		hash *= 0x100000001b3u;
	}
	return hash;
}

// Checks an aligned frame: 16-byte-aligned data, `height` rows of the
// pattern placed `stride` apart, and each row's tail untouched (still the
// allocator's fill) where the fill can be seen.
void expect_aligned_rows(const mirvo_frame *frame, uint32_t row_bytes, uint32_t height,
                         uint32_t stride, uint32_t sequence)
{
	ASSERT_NE(frame, nullptr);
	EXPECT_EQ(mirvo_frame_stride(frame), stride);
	EXPECT_EQ(mirvo_frame_size(frame), stride * height);
	EXPECT_EQ(mirvo_frame_height(frame), height);
	const auto *data = static_cast<const uint8_t *>(mirvo_frame_data(frame));
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
	const std::string rows = sim::y800_image(row_bytes, height, sequence);
	const bool tails_visible = !allocator_replaced();
	for (uint32_t y = 0; y < height; ++y) {
		const uint8_t *row = data + static_cast<std::size_t>(y) * stride;
		ASSERT_EQ(std::memcmp(row, rows.data() + static_cast<std::size_t>(y) * row_bytes, row_bytes),
		          0)
		    << "row " << y;
		if (!tails_visible)
			continue;
		for (uint32_t x = row_bytes; x < stride; ++x)
			ASSERT_EQ(row[x], kAlignedFill) << "tail byte " << x << " of row " << y;
	}
}

// Waits up to 5 s until `bytes` have arrived on `fd`, unread.
bool wait_queued(int fd, std::size_t bytes)
{
	for (int i = 0; i < 5000; ++i) {
		int queued = 0;
		if (ioctl(fd, FIONREAD, &queued) == 0 && std::size_t(queued) >= bytes)
			return true;
		g_usleep(1000);
	}
	return false;
}

class FrameTest : public DaemonTest {
protected:
	void TearDown() override
	{
		watch_fd(-1);
		mirvo_close_stream(stream_);
		stream_ = nullptr;
		DaemonTest::TearDown();
	}

	// The n-th PULL gets messages[n]; later ones get nothing.
	void serve(std::vector<std::string> messages, std::size_t hang_up_after = SIZE_MAX)
	{
		sim::SessionScript script;
		script.pull = sim::frames([messages = std::move(messages)](uint32_t n) {
			return n < messages.size() ? messages[n] : std::string();
		});
		script.delivery = sim::hang_up_after(hang_up_after);
		daemon_->set_script(script);
	}

	// Opens the stream used by the test. A receive that waits for bytes the
	// daemon never sends gives up after a few seconds, so that such a fault
	// fails the test instead of hanging it.
	mirvo_stream *open(const char *type, const char *props)
	{
		stream_ = mirvo_open_stream(type, props);
		EXPECT_NE(stream_, nullptr);
		if (stream_) {
			timeval limit{5, 0};
			setsockopt(mirvo_get_stream_fd(stream_), SOL_SOCKET, SO_RCVTIMEO, &limit,
			           sizeof(limit));
		}
		return stream_;
	}

	mirvo_stream *stream_ = nullptr;
};

struct FrameFree {
	void operator()(mirvo_frame *frame) const { mirvo_frame_free(frame); }
};
using FramePtr = std::unique_ptr<mirvo_frame, FrameFree>;

// ---------------------------------------------------------------------------
// Plain frames

// A plain frame is the payload as sent, with the header's fields; stride 0.
// Catches a truncated timestamp, a stride set for plain frames, or a payload
// copied with an offset.
TEST_F(FrameTest, PlainFrameKeepsPayloadAndHeader)
{
	sim::Frame sent;
	sent.payload = sim::y800_image(1000, 1, 7);
	sent.size = 1000;
	sent.width = 40;
	sent.height = 25;
	sent.timestamp = 0x0123456789abcdefu;
	serve({sent.message()});
	mirvo_stream *stream = open(IMAGE_UNCOMPRESSED, "a=1");
	ASSERT_NE(stream, nullptr);
	watch_fd(mirvo_get_stream_fd(stream));

	FramePtr frame(mirvo_get_frame(stream));
	ASSERT_NE(frame, nullptr);
	EXPECT_EQ(mirvo_frame_size(frame.get()), 1000u);
	EXPECT_EQ(mirvo_frame_stride(frame.get()), 0u);
	EXPECT_EQ(mirvo_frame_width(frame.get()), 40u);
	EXPECT_EQ(mirvo_frame_height(frame.get()), 25u);
	EXPECT_EQ(mirvo_frame_timestamp(frame.get()), 0x0123456789abcdefu);
	EXPECT_EQ(std::string(static_cast<const char *>(mirvo_frame_data(frame.get())), 1000),
	          sent.payload);

	IoCounts counts = watched_counts();
	EXPECT_EQ(counts.sends, 1u);
	EXPECT_EQ(counts.recvs + counts.recvmsgs, 2u);  // header, payload
	mirvo_close_stream(stream_);
	stream_ = nullptr;
	EXPECT_EQ(ended_sessions(1)[0].received, "OPEN video a=1\nPULL\nCLOSE\n");
	EXPECT_TRUE(take_logs().empty());
}

// read_frame() reads a message the caller asked for itself, on a socket it
// opened the session on.
TEST_F(FrameTest, ReadFrameAfterOwnRequest)
{
	serve({y800_frame(64, 2, 1).message()});
	mirvo_stream *stream = open(IMAGE_JPEG, "");
	ASSERT_NE(stream, nullptr);
	ASSERT_EQ(safe_send(mirvo_get_stream_fd(stream), "PULL\n", 5, MSG_NOSIGNAL), 5);
	FramePtr frame(read_frame(stream));
	ASSERT_NE(frame, nullptr);
	EXPECT_EQ(std::string(static_cast<const char *>(mirvo_frame_data(frame.get())), 128),
	          sim::y800_image(64, 2, 1));
}

// A frame owns its payload and needs nothing of its stream: reading it after
// the stream is closed is fine (AddressSanitizer would catch a payload that
// lived in the stream).
TEST_F(FrameTest, FrameOutlivesItsStream)
{
	serve({y800_frame(100, 10, 3).message(), y800_frame(64, 4, 4).message()});
	mirvo_stream *stream = open(IMAGE_UNCOMPRESSED, kY800);
	ASSERT_NE(stream, nullptr);
	FramePtr frame(mirvo_get_frame(stream));
	mirvo_close_stream(stream_);
	stream_ = nullptr;
	expect_aligned_rows(frame.get(), 100, 10, 112, 3);
}

// NULL frames and streams give 0 and NULL, and releasing NULL does nothing.
TEST(FrameRecord, NullIsHarmless)
{
	EXPECT_EQ(mirvo_frame_data(nullptr), nullptr);
	EXPECT_EQ(mirvo_frame_size(nullptr), 0u);
	EXPECT_EQ(mirvo_frame_width(nullptr), 0u);
	EXPECT_EQ(mirvo_frame_height(nullptr), 0u);
	EXPECT_EQ(mirvo_frame_stride(nullptr), 0u);
	EXPECT_EQ(mirvo_frame_timestamp(nullptr), 0u);
	mirvo_frame_free(nullptr);
	EXPECT_EQ(mirvo_get_frame(nullptr), nullptr);
	EXPECT_EQ(read_frame(nullptr), nullptr);
	EXPECT_EQ(read_data_aligned(nullptr, nullptr), nullptr);
}

// The retired burst functions only say so; the release one still releases
// (a leak would show under the sanitizers).
TEST(FrameRecord, RetiredBurstFunctions)
{
	take_logs();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
	EXPECT_EQ(mirvo_get_burst(nullptr, 4), nullptr);
	mirvo_burst_free(static_cast<mirvo_burst *>(g_malloc(32)));
	mirvo_burst_free(nullptr);
#pragma GCC diagnostic pop
	EXPECT_EQ(take_logs(), (std::vector<LogLine>{
	                           {LOG_WARNING, "mirvo_get_burst(): is no longer supported"},
	                           {LOG_WARNING, "mirvo_burst_free(): is no longer supported"},
	                           {LOG_WARNING, "mirvo_burst_free(): is no longer supported"},
	                       }));
}

// ---------------------------------------------------------------------------
// Burst length: from 2 up no request is sent at all; 0 and negative values
// mean one frame. Catches an unsigned comparison or a PULL sent before the
// check.

struct BurstCase {
	const char *name;
	const char *props;
	bool gets_frame;
	MIRVO_PRINT_AS_NAME(BurstCase)
};

const BurstCase kBurstCases[] = {
	{"Two", "sdk_burst-length=2", false},
	{"Large", "sdk_burst-length=99999999999", false},
	{"One", "sdk_burst-length=1", true},
	{"Zero", "sdk_burst-length=", true},
	{"Negative", "sdk_burst-length=-3", true},
};

class Burst : public FrameTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(Burst, RequestsOnlyBelowTwo)
{
	const BurstCase &c = GetParam();
	serve({y800_frame(16, 1, 0).message()});
	mirvo_stream *stream = open(IMAGE_JPEG, c.props);
	ASSERT_NE(stream, nullptr);
	FramePtr frame(mirvo_get_frame(stream));
	EXPECT_EQ(frame != nullptr, c.gets_frame);
	mirvo_close_stream(stream_);
	stream_ = nullptr;
	auto sessions = ended_sessions(1);
	EXPECT_EQ(sessions[0].pulls, c.gets_frame ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Frames, Burst, ::testing::ValuesIn(kBurstCases), CaseName());

// ---------------------------------------------------------------------------
// Aligned layout: the row length is learnt from the first frame and rows are
// placed at that length rounded up to 16; of later headers only the height
// and the width count. Catches a stride not rounded, rows packed instead of
// placed, tails overwritten, or geometry recomputed per frame.

struct LayoutFrame {
	uint32_t row_bytes;  // bytes per row in the payload
	uint32_t height;
	uint32_t width;      // as the header says
	uint32_t stride;     // expected
};

struct LayoutCase {
	const char *name;
	std::vector<LayoutFrame> frames;
	MIRVO_PRINT_AS_NAME(LayoutCase)
};

const LayoutCase kLayoutCases[] = {
	{"Rows100x10", {{100, 10, 100, 112}, {100, 10, 100, 112}}},
	{"Whole640x480", {{640, 480, 640, 640}}},
	{"Portrait1080x1920", {{1080, 1920, 1080, 1088}, {1080, 1920, 1080, 1088}}},
	{"NarrowRows", {{1, 3, 1, 16}}},
	{"LaterHeightsDiffer", {{100, 10, 100, 112}, {100, 20, 100, 112}, {100, 1, 100, 112}}},
	// Only the learnt row length decides the rows, not a later width.
	{"LaterWidthDiffers", {{100, 10, 100, 112}, {100, 10, 50, 112}}},
	// A width equal to the stride while rows are shorter: rows are still
	// placed one by one, and the next message is left alone.
	{"WidthIsStrideRowsShorter", {{100, 10, 112, 112}, {100, 10, 112, 112}}},
	// Rows that lie at the stride whatever the width says.
	{"RowsAtStrideWidthDiffers", {{512, 40, 500, 512}, {512, 40, 600, 512}}},
	// Each side of the row lengths from which rows are scattered, and
	// blocks of rows: several, the last one short, with tails of every
	// length, and blocks cut short where their kept tails would pass the
	// block's size.
	{"SmallBlocksJustBelowScatter", {{255, 300, 255, 256}}},
	{"ScatterFromSmallBlocksRowLength", {{257, 300, 257, 272}}},
	{"BlocksJustBelowScatter", {{511, 200, 511, 512}}},
	{"ScatterFromItsRowLength", {{513, 300, 513, 528}}},
	{"LargeBlocksJustBelowScatter", {{4095, 300, 4095, 4096}}},
	{"ScatterFromLargeBlocksRowLength", {{4097, 300, 4097, 4112}}},
	{"ManyLargeBlocks", {{360, 5000, 360, 368}, {360, 729, 360, 368}}},
	{"Blocks360x640", {{360, 640, 360, 368}, {360, 91, 360, 368}, {360, 92, 360, 368}}},
	{"BlocksLongTails", {{1, 300, 1, 16}, {1, 137, 1, 16}}},
	{"BlocksTailsLimit", {{56, 600, 56, 64}}},
	{"Blocks17ByteRows", {{17, 2000, 17, 32}, {17, 1, 17, 32}}},
	{"BlocksTail6", {{58, 700, 58, 64}}},
	{"BlocksTail4", {{60, 600, 60, 64}}},
	{"BlocksTail3", {{509, 100, 509, 512}}},
	{"BlocksTail2", {{510, 70, 510, 512}}},
};

class LayoutTest : public FrameTest {
protected:
	void expect_layout(const LayoutCase &c);
};

class Layout : public LayoutTest, public ::testing::WithParamInterface<LayoutCase> {};

void LayoutTest::expect_layout(const LayoutCase &c)
{
	std::vector<std::string> messages;
	for (uint32_t i = 0; i < c.frames.size(); ++i) {
		const LayoutFrame &f = c.frames[i];
		messages.push_back(y800_frame(f.row_bytes, f.height, i, f.width).message());
	}
	serve(messages);
	mirvo_stream *stream = open(IMAGE_UNCOMPRESSED, kY800);
	ASSERT_NE(stream, nullptr);
	unsigned fills = aligned_fills();
	for (uint32_t i = 0; i < c.frames.size(); ++i) {
		const LayoutFrame &f = c.frames[i];
		FramePtr frame(mirvo_get_frame(stream));
		SCOPED_TRACE("frame " + std::to_string(i));
		expect_aligned_rows(frame.get(), f.row_bytes, f.height, f.stride, i);
		EXPECT_EQ(mirvo_frame_width(frame.get()), f.width);
		EXPECT_EQ(mirvo_frame_timestamp(frame.get()), 1000u + i);
	}
	if (!allocator_replaced()) {
		EXPECT_EQ(aligned_fills() - fills, c.frames.size()) << "payload not from posix_memalign";
	}
}

TEST_P(Layout, RowsPlacedAtAlignedStride)
{
	expect_layout(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Frames, Layout, ::testing::ValuesIn(kLayoutCases), CaseName());

// When the stride equals the width the payload arrives in one receive,
// straight into the frame. Catches a row-by-row path for packed rows.
TEST_F(FrameTest, PackedRowsArriveInOneReceive)
{
	serve({y800_frame(640, 480, 5).message()});
	mirvo_stream *stream = open(IMAGE_UNCOMPRESSED, kY800);
	ASSERT_NE(stream, nullptr);
	watch_fd(mirvo_get_stream_fd(stream));
	FramePtr frame(mirvo_get_frame(stream));
	expect_aligned_rows(frame.get(), 640, 480, 640, 5);
	IoCounts counts = watched_counts();
	EXPECT_EQ(counts.sends, 1u);
	EXPECT_EQ(counts.recvs + counts.recvmsgs, 2u);  // header, whole payload
}

// ---------------------------------------------------------------------------
// System calls per frame, counted on the socket: the PULL, the header, and
// the payload's receives. Rows that lie at the stride come in one receive.
// Long rows come in scatter receives of as many rows as a list of 2 KiB
// holds; other rows in blocks of packed rows, each receive taking what has
// arrived up to a block, with no more rows in a block than keep their tails
// (kept aside while the block is spread) in as many bytes again, 64 KiB at
// most. Blocks are half the level-2 cache the C library reports, at most
// 256 KiB, or 16 KiB where it reports none (as the camera's does) or less
// than 64 KiB; rows are scattered from 256 bytes in blocks of 16 KiB and from
// 4096 bytes in larger ones. Catches a receive per row, a layout chosen on the wrong side of its
// row length, blocks sized from the wrong cache, or blocks or batches smaller
// than they need be.

// A list of 2 KiB holds 128 pieces on a 64-bit build, 256 on the camera.
constexpr bool kLp64 = sizeof(void *) == 8;
constexpr uint32_t kRowsPerReceive = kLp64 ? 128 : 256;
constexpr uint32_t kSmallBlockBytes = 16 * 1024;

// The layout on this machine's own cache, for the tests further down that
// take bounds from it.
uint32_t block_bytes_here()
{
	const long level2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
	if (level2 < 64 * 1024)
		return kSmallBlockBytes;
	return uint32_t(std::min<long>(level2 / 2, 256 * 1024));
}

bool scattered_here(uint32_t row_bytes)
{
	return row_bytes >= (block_bytes_here() > kSmallBlockBytes ? 4096u : 256u);
}

constexpr unsigned scatter_receives(uint32_t rows)
{
	return (rows + kRowsPerReceive - 1) / kRowsPerReceive;
}

// The payload's receives when all of it has arrived before it is read.
unsigned payload_receives(uint32_t row_bytes, uint32_t height)
{
	const uint32_t stride = (row_bytes + 15) / 16 * 16;
	if (stride == row_bytes)
		return 1;
	if (scattered_here(row_bytes))
		return scatter_receives(height);
	const uint32_t block = block_bytes_here();
	uint32_t rows = std::min(block / row_bytes, std::min(block, 65536u) / (stride - row_bytes));
	rows = std::max(rows, 1u);
	return (height + rows - 1) / rows;
}

// The payload's receives, and whether they are scatter receives.
struct Receives {
	unsigned count;
	bool scatter;
};

constexpr Receives receives(unsigned count)
{
	return {count, false};
}

constexpr Receives scattered(unsigned count)
{
	return {count, true};
}

// The level-2 caches the test program reports to the library in turn (see
// reported_cache.h), so that its blocks are the same on every machine: none,
// as on the camera (blocks of 16 KiB); 128 KiB (blocks of 64 KiB, half of
// it); 1 MiB (blocks of 256 KiB, the most).
struct ReportedCache {
	const char *name;
	long bytes;
};

constexpr ReportedCache kReportedCaches[] = {
	{"NoLevel2", 0},
	{"Level2Of128KiB", 128 * 1024},
	{"Level2Of1MiB", 1024 * 1024},
};
constexpr std::size_t kReportedCacheCount = sizeof(kReportedCaches) / sizeof(kReportedCaches[0]);

struct CallCountCase {
	const char *name;
	const char *props;
	uint32_t row_bytes;
	uint32_t height;
	Receives payload[kReportedCacheCount];  // with each of kReportedCaches
	uint32_t width = 0;  // as the header says; 0: the row length
	MIRVO_PRINT_AS_NAME(CallCountCase)
};

// Each message fits in the socket's queue, so that all of it can be there
// before it is read. With blocks of 16 KiB: 81 rows of 200 bytes a block,
// 819 of 20 bytes (tails of 12 bytes would allow 1365), 1092 of 1 byte
// (tails of 15 bytes), 64 of 255 bytes against scatter receives for 257 and
// more (360 bytes, 511, 513). With blocks of 64 KiB: 182 rows of 360 bytes,
// 4369 of 1 byte (64 KiB of tails), 257 of 255, 128 of 511, 127 of 513, 109
// of 600, 16 of 4088 against scatter receives for 4100. With blocks of 256 KiB: 728 rows of 360 bytes, 436 of
// 600, 64 of 4088, and again 4369 of 1 byte.
const CallCountCase kCallCountCases[] = {
	// Payloads taken whole, whatever the cache.
	{"Plain", "a=1", 100000, 1, {receives(1), receives(1), receives(1)}},
	{"Whole640x200", kY800, 640, 200, {receives(1), receives(1), receives(1)}},
	{"RowsAtStrideWidthDiffers", kY800, 512, 200, {receives(1), receives(1), receives(1)}, 500},
	{"Rows100x10", kY800, 100, 10, {receives(1), receives(1), receives(1)}},
	// Blocks of packed rows, their number set by the block and the tails.
	{"Rows200OneBlock", kY800, 200, 81, {receives(1), receives(1), receives(1)}},
	{"Rows200OneBlockAndOne", kY800, 200, 82, {receives(2), receives(1), receives(1)}},
	{"Rows360OneBlock", kY800, 360, 182, {scattered(kLp64 ? 2 : 1), receives(1), receives(1)}},
	{"Rows360OneBlockAndOne", kY800, 360, 183,
	 {scattered(kLp64 ? 2 : 1), receives(2), receives(1)}},
	{"Rows360x300", kY800, 360, 300, {scattered(kLp64 ? 3 : 2), receives(2), receives(1)}},
	{"Rows20x3000", kY800, 20, 3000, {receives(4), receives(1), receives(1)}},
	{"Rows1x3000", kY800, 1, 3000, {receives(3), receives(1), receives(1)}},
	{"Rows1x5000", kY800, 1, 5000, {receives(5), receives(2), receives(2)}},
	// Each side of the row lengths from which rows are scattered.
	{"Rows255", kY800, 255, 200, {receives(4), receives(1), receives(1)}},
	{"Rows257", kY800, 257, 200, {scattered(kLp64 ? 2 : 1), receives(1), receives(1)}},
	{"Rows511", kY800, 511, 200, {scattered(kLp64 ? 2 : 1), receives(2), receives(1)}},
	{"Rows513", kY800, 513, 200, {scattered(kLp64 ? 2 : 1), receives(2), receives(1)}},
	{"RowsOneBatch", kY800, 600, kRowsPerReceive,
	 {scattered(1), receives(kLp64 ? 2 : 3), receives(1)}},
	{"RowsOneBatchAndOne", kY800, 600, kRowsPerReceive + 1,
	 {scattered(2), receives(kLp64 ? 2 : 3), receives(1)}},
	{"Rows4088", kY800, 4088, 30, {scattered(1), receives(2), receives(1)}},
	{"Rows4100", kY800, 4100, 30, {scattered(1), scattered(1), scattered(1)}},
};

using CallCountParam = std::tuple<CallCountCase, std::size_t>;  // a case, a reported cache

std::string call_count_name(const ::testing::TestParamInfo<CallCountParam> &info)
{
	return std::string(std::get<0>(info.param).name) + "_" +
	       kReportedCaches[std::get<1>(info.param)].name;
}

class CallCount : public FrameTest, public ::testing::WithParamInterface<CallCountParam> {};

TEST_P(CallCount, ProtocolMinimum)
{
	const auto &[c, cache] = GetParam();
	const ReportedLevel2Cache reported(kReportedCaches[cache].bytes);
	const sim::Frame sent = y800_frame(c.row_bytes, c.height, 0, c.width);
	serve({sent.message()});
	mirvo_stream *stream = open(IMAGE_UNCOMPRESSED, c.props);
	ASSERT_NE(stream, nullptr);
	const int fd = mirvo_get_stream_fd(stream);
	ASSERT_EQ(safe_send(fd, "PULL\n", 5, MSG_NOSIGNAL), 5);
	ASSERT_TRUE(wait_queued(fd, sent.message().size())) << "the message never arrived whole";
	watch_fd(fd);
	FramePtr frame(read_frame(stream));
	ASSERT_NE(frame, nullptr);
	const IoCounts counts = watched_counts();
	const Receives &expected = c.payload[cache];
	EXPECT_EQ(counts.sends, 0u);
	EXPECT_EQ(counts.recvs + counts.recvmsgs, 1 + expected.count);
	EXPECT_EQ(counts.recvmsgs > 0, expected.scatter) << "scatter receives where they should not be";
}

INSTANTIATE_TEST_SUITE_P(Frames, CallCount,
                         ::testing::Combine(::testing::ValuesIn(kCallCountCases),
                                            ::testing::Range<std::size_t>(0, kReportedCacheCount)),
                         call_count_name);

// The layouts above with each reported cache, so that the blocks and scatter
// receives every cache leads to place the rows and keep their tails,
// whatever this machine's own cache. Catches a fault in a placement this
// machine would not choose (the camera's blocks of 16 KiB and its scatter
// receives from 256 bytes).
using CachedLayoutParam = std::tuple<LayoutCase, std::size_t>;  // a case, a reported cache

std::string cached_layout_name(const ::testing::TestParamInfo<CachedLayoutParam> &info)
{
	return std::string(std::get<0>(info.param).name) + "_" +
	       kReportedCaches[std::get<1>(info.param)].name;
}

class CachedLayout : public LayoutTest,
                     public ::testing::WithParamInterface<CachedLayoutParam> {};

TEST_P(CachedLayout, RowsPlacedAtAlignedStride)
{
	const auto &[c, cache] = GetParam();
	const ReportedLevel2Cache reported(kReportedCaches[cache].bytes);
	expect_layout(c);
}

INSTANTIATE_TEST_SUITE_P(Frames, CachedLayout,
                         ::testing::Combine(::testing::ValuesIn(kLayoutCases),
                                            ::testing::Range<std::size_t>(0, kReportedCacheCount)),
                         cached_layout_name);

// A payload longer than a block is taken as it arrives: as it is sent here,
// a block at a time at least, never a receive per row.
TEST_F(FrameTest, BlocksTakenAsTheyArrive)
{
	// Rows shorter than any that are scattered, whatever the cache.
	const uint32_t block_rows = block_bytes_here() / 200;
	const uint32_t height = 2 * block_rows + 7;
	serve({y800_frame(200, height, 0).message()});
	mirvo_stream *stream = open(IMAGE_UNCOMPRESSED, kY800);
	ASSERT_NE(stream, nullptr);
	watch_fd(mirvo_get_stream_fd(stream));
	FramePtr frame(mirvo_get_frame(stream));
	expect_aligned_rows(frame.get(), 200, height, 208, 0);
	const IoCounts counts = watched_counts();
	EXPECT_GE(counts.recvs, 1u + 3u);
	EXPECT_LT(counts.recvs, 1u + height / 16) << "receives of a few rows each";
	EXPECT_EQ(counts.recvmsgs, 0u);
}

// Receives that come back short (here the transfer is capped per call, and
// a call takes at most 40 pieces), in blocks and in scatter receives alike,
// continue where they stopped: every byte lands in its place, tails stay
// untouched and the next frame starts right after. Catches a partial
// receive restarted at the wrong row or offset, or a block spread before
// all of it arrived.

struct PartialCase {
	const char *name;
	uint32_t row_bytes;
	uint32_t height;
	std::size_t cap;      // bytes per call at most
	MIRVO_PRINT_AS_NAME(PartialCase)
};

const PartialCase kPartialCases[] = {
	{"BlockWithinRows", 100, 10, 7},
	{"BlockAcrossRows", 100, 10, 250},
	{"BlocksOddPieces", 360, 640, 997},
	{"ManyBlocksOddPieces", 360, 3000, 4999},
	{"BlocksTailsLimit", 56, 600, 333},
	{"LongTailsOddPieces", 1, 5000, 777},
	{"ScatterLargePieces", 1080, 1920, 100000},
	{"ScatterPieceLimit", 1080, 1920, std::size_t(1) << 30},
	{"ScatterOddPieces", 513, 300, 1001},
	{"LongRowsLargePieces", 4100, 300, 100000},
	{"LongRowsPieceLimit", 4100, 300, std::size_t(1) << 30},
};

class PartialReceives : public FrameTest, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PartialReceives, ContinuesWhereItStopped)
{
	const PartialCase &c = GetParam();
	serve({y800_frame(c.row_bytes, c.height, 0).message(),
	       y800_frame(c.row_bytes, c.height, 1).message()});
	mirvo_stream *stream = open(IMAGE_UNCOMPRESSED, kY800);
	ASSERT_NE(stream, nullptr);
	watch_fd(mirvo_get_stream_fd(stream), c.cap);
	const uint32_t stride = (c.row_bytes + 15) / 16 * 16;
	for (uint32_t n = 0; n < 2; ++n) {
		SCOPED_TRACE("frame " + std::to_string(n));
		FramePtr frame(mirvo_get_frame(stream));
		expect_aligned_rows(frame.get(), c.row_bytes, c.height, stride, n);
	}
	// Plain receives are cut short by the cap alone, scatter receives by the
	// cap or by their number of pieces.
	if (scattered_here(c.row_bytes) || c.cap < std::size_t(c.row_bytes) * c.height) {
		const IoCounts counts = watched_counts();
		EXPECT_GT(counts.recvs + counts.recvmsgs, 2 * (1 + payload_receives(c.row_bytes, c.height)))
		    << "no receive came back short";
	}
}

INSTANTIATE_TEST_SUITE_P(Frames, PartialReceives, ::testing::ValuesIn(kPartialCases), CaseName());

// ---------------------------------------------------------------------------
// Headers that give no frame. Each fails at once, having read exactly the
// header's size of payload, so the next frame on the stream comes out whole.
// Catches a receive of 0 bytes that waits for the daemon, a payload left on
// the socket (the next frame is misread), or more than the payload read (the
// next frame is swallowed or the call waits).

struct BadHeaderCase {
	const char *name;
	const char *props;
	std::vector<sim::Frame> before;  // frames that succeed first
	sim::Frame bad;
	MIRVO_PRINT_AS_NAME(BadHeaderCase)
};

sim::Frame header_only(uint32_t size, uint32_t width, uint32_t height, std::size_t sent = 0)
{
	sim::Frame frame;
	frame.size = size;
	frame.width = width;
	frame.height = height;
	frame.payload = sim::y800_image(static_cast<uint32_t>(sent), 1, 9);
	return frame;
}

const BadHeaderCase kBadHeaderCases[] = {
	{"PlainEmpty", "a=1", {}, header_only(0, 10, 10)},
	{"AlignedEmptyRows", kY800, {}, header_only(0, 100, 10)},
	{"AlignedEmptyRowsWidthZero", kY800, {}, header_only(0, 0, 10)},
	{"HeightZero", kY800, {}, header_only(500, 100, 0, 500)},
	{"HeightZeroEmpty", kY800, {}, header_only(0, 0, 0)},
	{"FirstNotWholeRows", kY800, {}, header_only(1005, 100, 10, 1005)},
	{"FirstSmallerThanHeight", kY800, {}, header_only(5, 100, 10, 5)},
	{"LaterLongerThanRows", kY800, {y800_frame(100, 10, 0)}, header_only(1200, 100, 10, 1200)},
	{"LaterShorterThanRows", kY800, {y800_frame(100, 10, 0)}, header_only(800, 100, 10, 800)},
	{"LaterStrideSizedPayload", kY800, {y800_frame(100, 10, 0)}, header_only(1120, 112, 10, 1120)},
	{"LaterHeightOverflowsStride", kY800, {y800_frame(100, 10, 0)},
	 header_only(1000, 100, 0x40000000u, 1000)},
};

class BadHeader : public FrameTest, public ::testing::WithParamInterface<BadHeaderCase> {};

TEST_P(BadHeader, FailsAndLeavesStreamUsable)
{
	const BadHeaderCase &c = GetParam();
	const bool aligned = c.props == kY800;
	std::vector<std::string> messages;
	for (const sim::Frame &f : c.before)
		messages.push_back(f.message());
	messages.push_back(c.bad.message());
	sim::Frame next = y800_frame(100, 10, 2);
	messages.push_back(next.message());
	serve(messages);
	mirvo_stream *stream = open(IMAGE_UNCOMPRESSED, c.props);
	ASSERT_NE(stream, nullptr);
	for (std::size_t i = 0; i < c.before.size(); ++i)
		ASSERT_NE(FramePtr(mirvo_get_frame(stream)), nullptr);

	watch_fd(mirvo_get_stream_fd(stream));
	EXPECT_EQ(FramePtr(mirvo_get_frame(stream)), nullptr);
	// A payload of 0 bytes is not waited for: the header is the only receive.
	if (c.bad.size == 0) {
		EXPECT_EQ(watched_counts().recvs + watched_counts().recvmsgs, 1u);
	}

	FramePtr frame(mirvo_get_frame(stream));
	if (aligned) {
		expect_aligned_rows(frame.get(), 100, 10, 112, 2);
	} else {
		ASSERT_NE(frame, nullptr);
		EXPECT_EQ(std::string(static_cast<const char *>(mirvo_frame_data(frame.get())),
		                      mirvo_frame_size(frame.get())),
		          next.payload);
	}
	EXPECT_EQ(mirvo_frame_timestamp(frame.get()), 1002u);
	EXPECT_TRUE(take_logs().empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, BadHeader, ::testing::ValuesIn(kBadHeaderCases), CaseName());

// A layout that does not fit in 32 bits fails without writing anywhere, even
// though the header agrees with itself. The daemon hangs up after the header
// (it could not send such a payload in a test). Catches a wrapped buffer size
// followed by rows received beyond it (AddressSanitizer reports the write).

struct OverflowCase {
	const char *name;
	std::vector<sim::Frame> before;
	sim::Frame bad;
	MIRVO_PRINT_AS_NAME(OverflowCase)
};

const OverflowCase kOverflowCases[] = {
	// row_bytes + 15 does not fit.
	{"RowStride", {}, header_only(0xfffffff8u, 0xfffffff8u, 1)},
	{"RowStrideWidthOne", {}, header_only(0xfffffff8u, 1, 1)},
	// row_stride x height does not fit while row_bytes x height does.
	{"BufferSize", {y800_frame(1, 4, 0)}, header_only(0x10000001u, 1, 0x10000001u)},
	{"BufferSizeWidthIsStride", {y800_frame(1, 4, 0)}, header_only(0x10000001u, 16, 0x10000001u)},
};

class Overflow : public FrameTest, public ::testing::WithParamInterface<OverflowCase> {};

TEST_P(Overflow, FailsWithoutWriting)
{
	const OverflowCase &c = GetParam();
	std::vector<std::string> messages;
	std::size_t bytes = 0;
	for (const sim::Frame &f : c.before)
		messages.push_back(f.message());
	for (const std::string &m : messages)
		bytes += m.size();
	std::string bad = c.bad.message();
	messages.push_back(bad + std::string(64, 'x'));
	serve(messages, bytes + bad.size() + 64);
	mirvo_stream *stream = open(IMAGE_UNCOMPRESSED, kY800);
	ASSERT_NE(stream, nullptr);
	for (std::size_t i = 0; i < c.before.size(); ++i)
		ASSERT_NE(FramePtr(mirvo_get_frame(stream)), nullptr);
	EXPECT_EQ(FramePtr(mirvo_get_frame(stream)), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Frames, Overflow, ::testing::ValuesIn(kOverflowCases), CaseName());

// ---------------------------------------------------------------------------
// A frame message cut short by the daemon hanging up fails the frame and
// frees what was allocated. Catches a short payload returned as a whole
// frame with an uninitialised tail.

struct CutCase {
	const char *name;
	const char *props;
	sim::Frame frame;
	std::size_t cut;  // bytes of the message sent before the hang-up
	MIRVO_PRINT_AS_NAME(CutCase)
};

const CutCase kCutCases[] = {
	{"InHeader", "a=1", y800_frame(1000, 1, 0), 10},
	{"PlainPayload", "a=1", y800_frame(1000, 1, 0), sim::payload_offset(999)},
	{"WholeAlignedPayload", kY800, y800_frame(640, 480, 0), sim::payload_offset(640 * 480 - 1)},
	{"InRow", kY800, y800_frame(100, 10, 0), sim::payload_offset(250)},
	{"AtRowEnd", kY800, y800_frame(100, 10, 0), sim::payload_offset(900)},
	{"LastByte", kY800, y800_frame(1080, 1920, 0), sim::payload_offset(1080 * 1920 - 1)},
	{"RowsAtStrideWidthDiffers", kY800, y800_frame(512, 40, 0, 500), sim::payload_offset(512 * 39 + 7)},
	// Inside each path of row placement: one block (360 x 640 in blocks of
	// 256 KiB), later blocks (in blocks of 32 KiB, 91 rows of 360 bytes, and
	// in blocks of 256 KiB, 728 rows), and scatter receives (rows of 513
	// bytes in blocks of 32 KiB, of 4100 bytes in larger ones).
	{"InSecondBlock", kY800, y800_frame(360, 640, 0), sim::payload_offset(91 * 360 + 100)},
	{"AtBlockEnd", kY800, y800_frame(360, 640, 0), sim::payload_offset(91 * 360)},
	{"InLastBlock", kY800, y800_frame(360, 640, 0), sim::payload_offset(360 * 640 - 1)},
	{"InSecondLargeBlock", kY800, y800_frame(360, 3000, 0), sim::payload_offset(728 * 360 + 100)},
	{"AtLargeBlockEnd", kY800, y800_frame(360, 3000, 0), sim::payload_offset(728 * 360)},
	{"InLastLargeBlock", kY800, y800_frame(360, 3000, 0), sim::payload_offset(360 * 3000 - 1)},
	{"InSecondBatch", kY800, y800_frame(513, 300, 0), sim::payload_offset(513 * kRowsPerReceive + 5)},
	{"AtBatchEnd", kY800, y800_frame(513, 300, 0), sim::payload_offset(513 * kRowsPerReceive)},
	{"InSecondLongBatch", kY800, y800_frame(4100, 300, 0),
	 sim::payload_offset(4100 * kRowsPerReceive + 5)},
	{"AtLongBatchEnd", kY800, y800_frame(4100, 300, 0), sim::payload_offset(4100 * kRowsPerReceive)},
};

class Cut : public FrameTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(Cut, FailsTheFrame)
{
	const CutCase &c = GetParam();
	serve({c.frame.message()}, c.cut);
	mirvo_stream *stream = open(IMAGE_UNCOMPRESSED, c.props);
	ASSERT_NE(stream, nullptr);
	EXPECT_EQ(FramePtr(mirvo_get_frame(stream)), nullptr);
	EXPECT_TRUE(take_logs().empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, Cut, ::testing::ValuesIn(kCutCases), CaseName());

// ---------------------------------------------------------------------------
// Real pictures

// A JPEG picture that the stand-in encoded comes out byte for byte and
// decodes to its size, frame after frame. Catches a payload altered in
// transit or frames mixed up.
TEST_F(FrameTest, JpegRoundTrip)
{
	sim::FrameSource source({sim::Codec::Jpeg, 640, 480, 25, 85}, 5000);
	sim::SessionScript script;
	script.pull = sim::frames(source.messages());
	daemon_->set_script(script);
	mirvo_stream *stream = open(IMAGE_JPEG, "resolution=640x480&fps=25");
	ASSERT_NE(stream, nullptr);

	uint64_t previous = 0;
	for (uint32_t n = 0; n < 3; ++n) {
		SCOPED_TRACE("frame " + std::to_string(n));
		const sim::Frame sent = source.frame(n);
		FramePtr frame(mirvo_get_frame(stream));
		ASSERT_NE(frame, nullptr);
		ASSERT_EQ(mirvo_frame_size(frame.get()), sent.payload.size());
		uint64_t sum = checksum(mirvo_frame_data(frame.get()), mirvo_frame_size(frame.get()));
		EXPECT_EQ(sum, checksum(sent.payload.data(), sent.payload.size()));
		EXPECT_NE(sum, previous) << "the pattern did not move";
		previous = sum;
		EXPECT_EQ(mirvo_frame_timestamp(frame.get()), 5000u + n * 40000u);
		EXPECT_EQ(mirvo_frame_width(frame.get()), 640u);
		EXPECT_EQ(mirvo_frame_height(frame.get()), 480u);

		jpeg_decompress_struct cinfo{};
		jpeg_error_mgr jerr{};
		cinfo.err = jpeg_std_error(&jerr);
		jpeg_create_decompress(&cinfo);
		jpeg_mem_src(&cinfo, static_cast<const unsigned char *>(mirvo_frame_data(frame.get())),
		             mirvo_frame_size(frame.get()));
		ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
		jpeg_start_decompress(&cinfo);
		EXPECT_EQ(cinfo.output_width, 640u);
		EXPECT_EQ(cinfo.output_height, 480u);
		EXPECT_EQ(cinfo.output_components, 3);
		std::vector<unsigned char> row(cinfo.output_width * 3);
		uint8_t expected[3];
		sim::pattern_rgb(20, 0, n, expected);
		while (cinfo.output_scanline < cinfo.output_height) {
			JSAMPROW rows[1] = {row.data()};
			uint32_t y = cinfo.output_scanline;
			jpeg_read_scanlines(&cinfo, rows, 1);
			if (y == 4) {
				sim::pattern_rgb(20, 4, n, expected);
				for (int ch = 0; ch < 3; ++ch)
					EXPECT_NEAR(row[20 * 3 + ch], expected[ch], 12) << "channel " << ch;
			}
		}
		jpeg_finish_decompress(&cinfo);
		jpeg_destroy_decompress(&cinfo);
	}
}

// NAL unit types of an Annex B access unit, in order.
std::vector<int> nal_types(const uint8_t *data, std::size_t length)
{
	std::vector<int> types;
	for (std::size_t i = 0; i + 3 < length; ++i) {
		if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
			types.push_back(data[i + 3] & 0x1f);
			i += 3;
		}
	}
	return types;
}

// H.264 access units from the stand-in's encoder come out byte for byte (no
// decoder is at hand to check the pictures themselves): an
// IDR picture with its parameter sets first, then predicted pictures, and an
// IDR picture again after one second of frames.
TEST_F(FrameTest, H264RoundTrip)
{
	sim::FrameSource source({sim::Codec::H264, 320, 240, 10, 0});
	std::vector<sim::Frame> sent;
	std::vector<std::string> messages;
	for (uint32_t n = 0; n < 11; ++n) {
		sent.push_back(source.frame(n));
		ASSERT_FALSE(sent.back().payload.empty());
		messages.push_back(sent.back().message());
	}
	serve(messages);
	mirvo_stream *stream = open(VIDEO_H264, "resolution=320x240&fps=10");
	ASSERT_NE(stream, nullptr);
	for (uint32_t n = 0; n < sent.size(); ++n) {
		SCOPED_TRACE("frame " + std::to_string(n));
		FramePtr frame(mirvo_get_frame(stream));
		ASSERT_NE(frame, nullptr);
		const auto *data = static_cast<const uint8_t *>(mirvo_frame_data(frame.get()));
		ASSERT_EQ(mirvo_frame_size(frame.get()), sent[n].payload.size());
		EXPECT_EQ(checksum(data, mirvo_frame_size(frame.get())),
		          checksum(sent[n].payload.data(), sent[n].payload.size()));
		std::vector<int> types = nal_types(data, mirvo_frame_size(frame.get()));
		if (n % 10 == 0) {
			// SPS, PPS, perhaps the encoder's SEI, then the IDR slice.
			ASSERT_GE(types.size(), 3u);
			EXPECT_EQ(types[0], 7);
			EXPECT_EQ(types[1], 8);
			EXPECT_EQ(types.back(), 5);
		} else {
			EXPECT_EQ(types, (std::vector<int>{1}));
		}
	}
}

} // namespace
} // namespace mirvo::test
