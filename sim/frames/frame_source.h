/* SPDX-License-Identifier: MIT */
#pragma once

// Frames for the streaming daemon stand-in: real JPEG pictures of a moving
// test pattern, and raw Y800 pictures whose every byte follows from its
// position and the frame's sequence number, so that a receiver can check
// each byte. Each frame carries the header fields of its frame message; a
// script may change them (or the payload) before the message is built.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct x264_t;

namespace mirvo::sim {

enum class Codec {
	Jpeg,  // baseline JPEG, 4:2:0, from the colour pattern
	Y800,  // 8-bit luminance, rows packed without gaps
	H264,  // Annex B access units of the colour pattern, baseline profile
};

struct FrameFormat {
	Codec codec = Codec::Jpeg;
	uint32_t width = 640;
	uint32_t height = 480;
	uint32_t fps = 30;
	int jpeg_quality = 85;
};

// One frame message: the header fields as they will be sent, and the payload.
struct Frame {
	uint32_t size = 0;  // normally payload.size()
	uint64_t timestamp = 0;
	uint32_t width = 0;
	uint32_t height = 0;
	std::string payload;

	// The frame header followed by the payload.
	std::string message() const;
};

// The Y800 pattern: the luminance at (x, y) in frame `sequence`. Differs
// between neighbouring rows, columns and frames, so a misplaced row or a
// stale frame shows.
constexpr uint8_t y800_pixel(uint32_t x, uint32_t y, uint32_t sequence)
{
	return static_cast<uint8_t>((x + 3 * y + 11 * sequence) ^ (y >> 3) ^ (x >> 8));
}

// width x height bytes of the Y800 pattern, rows packed.
std::string y800_image(uint32_t width, uint32_t height, uint32_t sequence);

// The colour pattern behind the JPEG frames: eight vertical bars that scroll
// by four pixels a frame, shaded from top to bottom. Writes R, G, B.
void pattern_rgb(uint32_t x, uint32_t y, uint32_t sequence, uint8_t rgb[3]);

// A JPEG file (SOI to EOI) of the colour pattern. Empty if encoding failed.
std::string jpeg_image(uint32_t width, uint32_t height, uint32_t sequence, int quality);

// An H.264 encoder for one picture size: each call gives the access unit
// (Annex B, SPS and PPS in front of every IDR picture) of the colour pattern
// of frame `sequence`. Pictures follow each other as a stream: an IDR picture
// once every `fps` frames and whenever `sequence` is not the one after the
// last. Width and height must be even.
class H264Encoder {
public:
	H264Encoder(uint32_t width, uint32_t height, uint32_t fps);
	~H264Encoder();
	H264Encoder(const H264Encoder &) = delete;
	H264Encoder &operator=(const H264Encoder &) = delete;

	// False if the encoder could not be set up; encode() then gives "".
	bool ok() const { return encoder_ != nullptr; }
	std::string encode(uint32_t sequence);

private:
	::x264_t *encoder_ = nullptr;
	uint32_t width_, height_;
	int64_t pts_ = 0;
	int64_t next_sequence_ = -1;
};

// Frames of one stream format, numbered from 0, with timestamps in
// microseconds that advance by one frame period. JPEG and Y800 frames can be
// had in any order; H.264 frames are best taken in sequence (see H264Encoder).
class FrameSource {
public:
	explicit FrameSource(FrameFormat format, uint64_t first_timestamp = 0);

	const FrameFormat &format() const { return format_; }
	uint64_t timestamp(uint32_t sequence) const;
	Frame frame(uint32_t sequence) const;

	// The message of frame n, after `edit` (if given) has changed it, for
	// the n-th PULL: a function for sim::frames().
	std::function<std::string(uint32_t)> messages(std::function<void(Frame &)> edit = {}) const;

private:
	FrameFormat format_;
	uint64_t first_timestamp_;
	// H.264 pictures depend on the ones before; copies of a source share one
	// encoder.
	std::shared_ptr<H264Encoder> h264_;
};

} // namespace mirvo::sim
