// SPDX-License-Identifier: MIT
#include "sim/frames/frame_source.h"

#include "sim/daemon/messages.h"

// jpeglib.h needs FILE declared before it.
#include <cstdio>
#include <jpeglib.h>

#include <x264.h>

#include <cstdlib>
#include <vector>

namespace mirvo::sim {
namespace {

// Computes test pictures from coordinates and a sequence number, and packs them into daemon
// messages. FrameSource::frame() has the payload made by the format's codec and fills in the
// header fields; messages() lets a script edit that frame before Frame::message() joins the two.
// JPEG and Y800 pictures depend on their arguments alone. H.264 pictures go through an encoder
// that copies of a source share, so there the order of calls changes the output.
constexpr uint64_t kMicrosecondsPerSecond = 1000000;

} // namespace

std::string Frame::message() const
{
	return frame_message({.size = size, .timestamp = timestamp, .width = width, .height = height},
	                     payload);
}

std::string y800_image(uint32_t width, uint32_t height, uint32_t sequence)
{
	std::string image(static_cast<std::size_t>(width) * height, '\0');
	std::size_t i = 0;
	for (uint32_t y = 0; y < height; ++y)
		for (uint32_t x = 0; x < width; ++x)
			image[i++] = static_cast<char>(y800_pixel(x, y, sequence));
	return image;
}

void pattern_rgb(uint32_t x, uint32_t y, uint32_t sequence, uint8_t rgb[3])
{
	static constexpr uint8_t kBars[8][3] = {
		{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
		{235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16},
	};
	constexpr uint32_t kBarWidth = 40;
	// At x = 0 frame 0 shows bar 0, and frame 10 gives (0 + 40) / 40 = bar 1. The bars repeat
	// every 320 pixels, and so every 80 frames.
	const uint8_t *bar = kBars[((x + 4 * sequence) / kBarWidth) % 8];
	// Shade from full at the top to half at the bottom, 64 steps.
	uint32_t shade = 128 + (127 - ((y * 2) & 127));
	// The shade falls from 255 at y = 0 to 129 at y = 63 and starts again at y = 64. In row 63 a
	// component of 235 becomes 235 * 129 / 255 = 118.
	for (int c = 0; c < 3; ++c)
		rgb[c] = static_cast<uint8_t>(bar[c] * shade / 255);
}

std::string jpeg_image(uint32_t width, uint32_t height, uint32_t sequence, int quality)
{
	// libjpeg's standard error handler exits the process, so sizes it would refuse are turned away
	// before it sees them.
	if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
		return {};

	jpeg_compress_struct cinfo{};
	jpeg_error_mgr jerr{};
	cinfo.err = jpeg_std_error(&jerr);
	jpeg_create_compress(&cinfo);

	unsigned char *out = nullptr;
	unsigned long out_size = 0;
	// Given a null buffer, libjpeg allocates one itself and leaves it to the caller, hence the
	// free() at the end.
	jpeg_mem_dest(&cinfo, &out, &out_size);
	cinfo.image_width = width;
	cinfo.image_height = height;
	cinfo.input_components = 3;
	cinfo.in_color_space = JCS_RGB;
	// The defaults depend on the input colour space, so that is set first; they also reset the
	// quality, so that is set after.
	jpeg_set_defaults(&cinfo);
	jpeg_set_quality(&cinfo, quality, TRUE);
	jpeg_start_compress(&cinfo, TRUE);

	std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
	while (cinfo.next_scanline < cinfo.image_height) {
		for (uint32_t x = 0; x < width; ++x)
			pattern_rgb(x, cinfo.next_scanline, sequence, &row[x * 3]);
		JSAMPROW rows[1] = {row.data()};
		jpeg_write_scanlines(&cinfo, rows, 1);
	}
	jpeg_finish_compress(&cinfo);
	// `out` and `out_size` are final only once jpeg_finish_compress() has flushed the output.
	std::string image(reinterpret_cast<const char *>(out), out_size);
	jpeg_destroy_compress(&cinfo);
	std::free(out);
	return image;
}

H264Encoder::H264Encoder(uint32_t width, uint32_t height, uint32_t fps)
    : width_(width), height_(height)
{
	// 4:2:0 chroma halves both dimensions, so odd sizes are refused. Each early return leaves
	// encoder_ null, which ok() reports.
	if (width == 0 || height == 0 || width % 2 || height % 2)
		return;
	x264_param_t param;
	if (x264_param_default_preset(&param, "ultrafast", "zerolatency") != 0)
		return;
	param.i_width = static_cast<int>(width);
	param.i_height = static_cast<int>(height);
	param.i_csp = X264_CSP_I420;
	param.i_fps_num = fps ? fps : 1;
	param.i_fps_den = 1;
	param.i_keyint_max = static_cast<int>(param.i_fps_num);
	param.b_repeat_headers = 1;
	param.b_annexb = 1;
	param.i_threads = 1;
	param.i_log_level = X264_LOG_NONE;
	// Applied last, because the profile restricts what the settings above ask for.
	if (x264_param_apply_profile(&param, "baseline") != 0)
		return;
	encoder_ = x264_encoder_open(&param);
}

H264Encoder::~H264Encoder()
{
	if (encoder_)
		x264_encoder_close(encoder_);
}

std::string H264Encoder::encode(uint32_t sequence)
{
	if (!encoder_)
		return {};
	x264_picture_t picture;
	if (x264_picture_alloc(&picture, X264_CSP_I420, static_cast<int>(width_),
	                       static_cast<int>(height_)) != 0)
		return {};
	// BT.601 studio range; chroma from the top-left pixel of each 2x2 block.
	uint8_t rgb[3];
	for (uint32_t y = 0; y < height_; ++y) {
		uint8_t *luma = picture.img.plane[0] + y * picture.img.i_stride[0];
		for (uint32_t x = 0; x < width_; ++x) {
			pattern_rgb(x, y, sequence, rgb);
			luma[x] = static_cast<uint8_t>((66 * rgb[0] + 129 * rgb[1] + 25 * rgb[2] + 128) / 256 + 16);
			if (x % 2 || y % 2)
				continue;
			// Signed, since the sums can go below zero: for (235, 16, 16) the first is -8194, and
			// -8194 / 256 + 128 gives 96.
			int r = rgb[0], g = rgb[1], b = rgb[2];
			picture.img.plane[1][y / 2 * picture.img.i_stride[1] + x / 2] =
			    static_cast<uint8_t>((-38 * r - 74 * g + 112 * b + 128) / 256 + 128);
			picture.img.plane[2][y / 2 * picture.img.i_stride[2] + x / 2] =
			    static_cast<uint8_t>((112 * r - 94 * g - 18 * b + 128) / 256 + 128);
		}
	}
	// Timestamps come from a counter of their own, so they keep rising when `sequence` repeats or
	// goes back.
	picture.i_pts = pts_++;
	// next_sequence_ starts at -1, which no sequence equals, so the first picture is an IDR too.
	// After frame 3, frame 4 continues the stream while frame 5 forces an IDR.
	if (static_cast<int64_t>(sequence) != next_sequence_)
		picture.i_type = X264_TYPE_IDR;
	next_sequence_ = static_cast<int64_t>(sequence) + 1;

	x264_nal_t *nals = nullptr;
	int nal_count = 0;
	x264_picture_t out;
	int size = x264_encoder_encode(encoder_, &nals, &nal_count, &picture, &out);
	// The NAL units lie in the encoder's memory, not the picture's, and stay valid until the next
	// encode call.
	x264_picture_clean(&picture);
	if (size <= 0 || nal_count <= 0)
		return {};
	// The NAL units of one call lie one after the other in one buffer.
	return std::string(reinterpret_cast<const char *>(nals[0].p_payload),
	                   static_cast<std::size_t>(size));
}

FrameSource::FrameSource(FrameFormat format, uint64_t first_timestamp)
    : format_(format), first_timestamp_(first_timestamp)
{
	// Keeps timestamp() from dividing by zero.
	if (format_.fps == 0)
		format_.fps = 1;
	if (format_.codec == Codec::H264)
		h264_ = std::make_shared<H264Encoder>(format_.width, format_.height, format_.fps);
}

uint64_t FrameSource::timestamp(uint32_t sequence) const
{
	// Multiplying before dividing keeps rounding from adding up: at 30 fps, frame 1 is at 33333
	// and frame 3 at exactly 100000.
	return first_timestamp_ + sequence * kMicrosecondsPerSecond / format_.fps;
}

Frame FrameSource::frame(uint32_t sequence) const
{
	Frame frame;
	frame.timestamp = timestamp(sequence);
	frame.width = format_.width;
	frame.height = format_.height;
	switch (format_.codec) {
	case Codec::Jpeg:
		frame.payload = jpeg_image(format_.width, format_.height, sequence, format_.jpeg_quality);
		break;
	case Codec::Y800:
		frame.payload = y800_image(format_.width, format_.height, sequence);
		break;
	case Codec::H264:
		frame.payload = h264_->encode(sequence);
		break;
	}
	frame.size = static_cast<uint32_t>(frame.payload.size());
	return frame;
}

std::function<std::string(uint32_t)> FrameSource::messages(std::function<void(Frame &)> edit) const
{
	// The function holds a copy of the source, so it may outlive this object, but an H.264 copy
	// still advances the shared encoder.
	return [source = *this, edit = std::move(edit)](uint32_t n) {
		Frame frame = source.frame(n);
		if (edit)
			edit(frame);
		return frame.message();
	};
}

} // namespace mirvo::sim
