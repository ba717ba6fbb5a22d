#include "property_rewrite.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace mirvo::stream {
namespace {

constexpr char kBurstKey[] = "sdk_burst-length";
constexpr char kFormatKey[] = "sdk_format";
constexpr char kDaemonFormatKey[] = "videoformat";
constexpr std::size_t kFormatValueMax = 10;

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

GCharPtr rewrite_properties(MediaType type, const char *props)
{
	std::string rewritten;
	switch (type) {
	case MediaType::kJpeg:
		rewritten = std::string("videocodec=jpeg&") + props;
		break;
	case MediaType::kH264:
		rewritten = std::string("videocodec=h264&") + props;
		break;
	case MediaType::kRaw: {
		// The daemon knows the format key as "videoformat". The last
		// sdk_format item is renamed; whatever stands between its key and
		// the next '=' is dropped with the key.
		const char *key = g_strrstr(props, kFormatKey);
		if (!key) {
			rewritten = props;
			break;
		}
		rewritten.assign(props, static_cast<std::size_t>(key - props));
		rewritten += kDaemonFormatKey;
		if (const char *equals = std::strchr(key, '='))
			rewritten += equals;
		else
			rewritten += key + sizeof(kFormatKey) - 1;
		break;
	}
	}

	// The daemon's name for 8-bit grey is GRAY8; only the last Y800 is renamed.
	std::string::size_type y800 = rewritten.rfind("Y800");
	if (y800 != std::string::npos)
		rewritten.replace(y800, 4, "GRAY8");
	return GCharPtr(g_strdup(rewritten.c_str()));
}

} // namespace mirvo::stream
