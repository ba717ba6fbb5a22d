// SPDX-License-Identifier: MIT
#include "src/stream/property_rewrite.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace mirvo::stream {
namespace {

constexpr char kBurstKey[] = "sdk_burst-length";
constexpr char kFormatKey[] = "sdk_format";
constexpr char kDaemonFormatKey[] = "videoformat";
constexpr std::size_t kFormatValueMax = 10;

// What the open puts before the properties: the codec of a compressed
// stream; raw streams name none.
const char *codec_prefix(MediaType type) noexcept
{
	if (type == MediaType::kJpeg)
		return "videocodec=jpeg&";
	if (type == MediaType::kH264)
		return "videocodec=h264&";
	return "";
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
	const char *key = std::strstr(props, kBurstKey);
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
	const char *key = std::strstr(props, kFormatKey);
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
	return length >= 4 && g_ascii_strncasecmp(value, "Y800", 4) == 0;
}

GCharPtr rewrite_properties(MediaType type, const char *props) noexcept
{
	// The text before the properties' own, the part of the properties kept
	// in front, the key put in place of the format key, and the rest.
	const char *prefix = codec_prefix(type);
	std::size_t front = std::strlen(props);
	const char *key_text = "";
	const char *rest = props + front;
	// The daemon knows the format key as "videoformat". The last sdk_format
	// item of a raw stream is renamed; whatever stands between its key and
	// the next '=' is dropped with the key.
	if (const char *key = type == MediaType::kRaw ? g_strrstr(props, kFormatKey) : nullptr) {
		front = static_cast<std::size_t>(key - props);
		key_text = kDaemonFormatKey;
		const char *equals = std::strchr(key, '=');
		rest = equals ? equals : key + sizeof(kFormatKey) - 1;
	}

	const std::size_t prefix_length = std::strlen(prefix);
	const std::size_t key_length = std::strlen(key_text);
	const std::size_t rest_length = std::strlen(rest);
	const std::size_t length = prefix_length + front + key_length + rest_length;
	// One more for the NUL, one for GRAY8 being a byte longer than Y800.
	// Memory that cannot be had fails the open, never the program.
	auto *text = static_cast<gchar *>(g_try_malloc(length + 2));
	if (!text)
		return nullptr;
	gchar *at = text;
	std::memcpy(at, prefix, prefix_length);
	at += prefix_length;
	std::memcpy(at, props, front);
	at += front;
	std::memcpy(at, key_text, key_length);
	at += key_length;
	std::memcpy(at, rest, rest_length + 1);

	// The daemon's name for 8-bit grey is GRAY8; only the last Y800 is renamed.
	if (gchar *y800 = g_strrstr(text, "Y800")) {
		std::memmove(y800 + 5, y800 + 4, std::strlen(y800 + 4) + 1);
		std::memcpy(y800, "GRAY8", 5);
	}
	return GCharPtr(text);
}

} // namespace mirvo::stream
