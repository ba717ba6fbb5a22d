// SPDX-License-Identifier: MIT
#include "src/stream/property_rewrite.h"

#include "peers/daemon_properties.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

// The options are read and the text rewritten as the daemon reads
// properties: by searching the whole text, not item by item (see
// peers/daemon_properties.h), so the searches below are meant.

namespace mirvo::stream {
namespace {

using daemon::kSdkBurstLengthKey;
using daemon::kSdkFormatKey;

// Only the first characters of a format value are looked at.
constexpr std::size_t kFormatValueMax = 10;

// The codec the open names before the properties' own items; raw streams
// name none.
const char *codec(MediaType type) noexcept
{
	if (type == MediaType::kJpeg)
		return daemon::kJpegCodec;
	if (type == MediaType::kH264)
		return daemon::kH264Codec;
	return nullptr;
}

// Copies `text` to `at` without a NUL; returns the end of the copy. An
// empty view may have no data at all, which memcpy must not be given.
gchar *put(gchar *at, std::string_view text) noexcept
{
	if (!text.empty())
		std::memcpy(at, text.data(), text.size());
	return at + text.size();
}

} // namespace

bool parse_media_type(const char *text, MediaType *type) noexcept
{
	if (!text)
		return false;
	if (std::strcmp(text, "image/jpeg") == 0)
		*type = MediaType::kJpeg;
	else if (std::strcmp(text, "video/x-h264") == 0)
		*type = MediaType::kH264;
	else if (std::strcmp(text, "video/x-raw-yuv") == 0)
		*type = MediaType::kRaw;
	else
		return false;
	return true;
}

int32_t parse_burst_length(const char *props) noexcept
{
	const char *key = std::strstr(props, kSdkBurstLengthKey);
	if (!key)
		return 1;
	// The first '=' anywhere after the key counts, not only one right behind it.
	const char *equals = std::strchr(key, '=');
	if (!equals)
		return 1;

	const char *value = equals + 1;
	char *end = nullptr;
	errno = 0;
	long parsed = std::strtol(value, &end, 10);
	if (end == value)
		return *value == '\0' ? 0 : 1;
	// strtol saturates at the range of long; the handle keeps 32 bits.
	if (parsed > INT32_MAX)
		return INT32_MAX;
	if (parsed < INT32_MIN)
		return INT32_MIN;
	return static_cast<int32_t>(parsed);
}

bool parse_aligned_rows(const char *props) noexcept
{
	const char *key = std::strstr(props, kSdkFormatKey);
	if (!key)
		return false;
	const char *equals = std::strchr(key, '=');
	if (!equals)
		return false;
	const char *value = equals + 1;
	const char *amp = std::strchr(equals, '&');
	std::size_t length = amp ? static_cast<std::size_t>(amp - value) : std::strlen(value);
	if (length > kFormatValueMax)
		length = kFormatValueMax;
	return daemon::is_y800(std::string_view(value, length));
}

GCharPtr rewrite_properties(MediaType type, const char *props) noexcept
{
	// A compressed stream's open starts with its codec item, then come the
	// properties: the part kept in front, the key put in place of the
	// format key, and the rest.
	const char *codec_name = codec(type);
	std::size_t front = std::strlen(props);
	std::string_view key_text;
	const char *rest = props + front;
	// The last sdk_format item of a raw stream is renamed; whatever stands
	// between its key and the next '=' is dropped with the key.
	if (const char *key = type == MediaType::kRaw ? g_strrstr(props, kSdkFormatKey) : nullptr) {
		front = static_cast<std::size_t>(key - props);
		key_text = daemon::kFormatKey;
		const char *equals = std::strchr(key, '=');
		rest = equals ? equals : key + sizeof(kSdkFormatKey) - 1;
	}

	constexpr std::string_view kY800 = daemon::kY800Format;
	constexpr std::string_view kGray8 = daemon::kGray8Format;
	static_assert(kGray8.size() >= kY800.size());
	// The codec item: its key, '=', the codec and the '&' behind it.
	const std::size_t codec_length =
	    codec_name ? std::strlen(daemon::kCodecKey) + std::strlen(codec_name) + 2 : 0;
	const std::size_t rest_length = std::strlen(rest);
	const std::size_t length = codec_length + front + key_text.size() + rest_length;
	// Room for the NUL and for GRAY8 being longer than Y800. Memory that
	// cannot be had fails the open, never the program.
	auto *text = static_cast<gchar *>(g_try_malloc(length + 1 + kGray8.size() - kY800.size()));
	if (!text)
		return nullptr;
	gchar *at = text;
	if (codec_name) {
		at = put(at, daemon::kCodecKey);
		*at++ = '=';
		at = put(at, codec_name);
		*at++ = '&';
	}
	at = put(at, std::string_view(props, front));
	at = put(at, key_text);
	std::memcpy(at, rest, rest_length + 1);

	// Only the last Y800, in that letter case, is renamed.
	if (gchar *y800 = g_strrstr(text, daemon::kY800Format)) {
		gchar *after = y800 + kY800.size();
		std::memmove(y800 + kGray8.size(), after, std::strlen(after) + 1);
		std::memcpy(y800, kGray8.data(), kGray8.size());
	}
	return GCharPtr(text);
}

} // namespace mirvo::stream
