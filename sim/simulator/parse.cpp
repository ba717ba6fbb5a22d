// SPDX-License-Identifier: MIT
#include "sim/simulator/parse.h"

#include <glib.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace mirvo::sim {

// Reads counts, picture sizes and times strictly, and writes times back as text. Each parser
// accepts the whole text or returns false with its result untouched; sizes go through parse_count
// and share its digits-only rule.
bool parse_count(const char *text, uint64_t max, uint64_t *value)
{
	// strtoull would take blanks, a sign and a wrapped negative.
	if (!text || !g_ascii_isdigit(*text))
		return false;
	// The conversion sets errno on overflow but does not clear it, so an old error would refuse a
	// good number.
	errno = 0;
	char *end = nullptr;
	unsigned long long parsed = g_ascii_strtoull(text, &end, 10);
	if (errno != 0 || *end != '\0' || parsed > max)
		return false;
	*value = parsed;
	return true;
}

bool parse_resolution(const char *text, uint32_t *width, uint32_t *height, uint32_t largest)
{
	// Splits at the first 'x': "640x480x2" fails, as "480x2" is no count.
	const char *x = std::strchr(text, 'x');
	if (!x)
		return false;
	std::string w(text, static_cast<std::size_t>(x - text));
	uint64_t parsed_width, parsed_height;
	if (!parse_count(w.c_str(), largest, &parsed_width) ||
	    !parse_count(x + 1, largest, &parsed_height) || parsed_width == 0 || parsed_height == 0)
		return false;
	*width = static_cast<uint32_t>(parsed_width);
	*height = static_cast<uint32_t>(parsed_height);
	return true;
}

bool parse_duration(const std::string &text, Milliseconds *value, bool *beyond)
{
	if (beyond)
		*beyond = false;
	std::string number;
	double scale;
	// Tested before "s", since "200ms" ends in 's' too.
	if (text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0) {
		number = text.substr(0, text.size() - 2);
		scale = 1;
	} else if (text.size() > 1 && text.back() == 's') {
		number = text.substr(0, text.size() - 1);
		scale = 1000;
	} else {
		return false;
	}
	// Keeps out signs, exponents and hex, which strtod takes. "1.2.3" passes here and fails at the
	// end check below.
	if (number.empty() || !g_ascii_isdigit(number[0]) ||
	    number.find_first_not_of("0123456789.") != std::string::npos)
		return false;
	char *end = nullptr;
	double parsed = g_ascii_strtod(number.c_str(), &end);
	if (*end != '\0' || !std::isfinite(parsed))
		return false;
	double ms = std::round(parsed * scale);
	// Compared as a double, before the cast, which could not hold a huge value.
	if (ms > double(kLongestTime.count())) {
		if (beyond)
			*beyond = true;
		return false;
	}
	*value = Milliseconds(static_cast<int64_t>(ms));
	return true;
}

std::string longest_time_text()
{
	static_assert(kLongestTime == std::chrono::hours(24), "the text names one day");
	return "at most 1 day (" + format_duration(kLongestTime) + ")";
}

std::string format_duration(Milliseconds value)
{
	// 2000 gives "2s", 1500 gives "1500ms" and 0 gives "0s".
	if (value.count() % 1000 == 0)
		return std::to_string(value.count() / 1000) + "s";
	return std::to_string(value.count()) + "ms";
}

} // namespace mirvo::sim
