// SPDX-License-Identifier: MIT
#include "sim/simulator/text.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace mirvo::sim {
namespace {

struct StrvFree {
	void operator()(gchar **v) const noexcept { g_strfreev(v); }
};

} // namespace

std::vector<std::string> split_words(const std::string &text, const char *separators)
{
	std::vector<std::string> words;
	std::unique_ptr<gchar *, StrvFree> parts(g_strsplit_set(text.c_str(), separators, -1));
	for (gchar **part = parts.get(); *part; ++part)
		if (**part)
			words.emplace_back(*part);
	return words;
}

std::string trimmed(const std::string &text)
{
	const char *blanks = " \t\r";
	std::size_t first = text.find_first_not_of(blanks);
	if (first == std::string::npos)
		return "";
	std::size_t last = text.find_last_not_of(blanks);
	return text.substr(first, last - first + 1);
}

std::string wrap_text(const std::string &text, const std::string &lead, std::size_t width)
{
	std::string out, line;
	std::unique_ptr<gchar *, StrvFree> words(g_strsplit(text.c_str(), " ", -1));
	for (gchar **word = words.get(); *word; ++word) {
		if (!**word)
			continue;
		if (!line.empty() && lead.size() + line.size() + 1 + std::strlen(*word) > width) {
			out += lead + line + "\n";
			line.clear();
		}
		line += (line.empty() ? "" : " ") + std::string(*word);
	}
	if (!line.empty())
		out += lead + line + "\n";
	return out;
}

std::string escaped(const std::string &text)
{
	std::string out;
	const char *at = text.data();
	const char *end = at + text.size();
	while (at < end) {
		const auto byte = static_cast<unsigned char>(*at);
		const gchar *next = g_utf8_find_next_char(at, end);
		std::size_t length = next ? static_cast<std::size_t>(next - at) : static_cast<std::size_t>(end - at);
		bool valid = byte >= 0x80 && g_utf8_validate(at, static_cast<gssize>(length), nullptr);
		if (byte >= 0x20 && byte != 0x7F && (byte < 0x80 || valid)) {
			out.append(at, byte < 0x80 ? 1 : length);
			at += byte < 0x80 ? 1 : length;
			continue;
		}
		char code[8];
		std::snprintf(code, sizeof(code), "\\x%02X", byte);
		out += code;
		++at;
	}
	return out;
}

std::size_t edit_distance(const std::string &a, const std::string &b)
{
	std::vector<std::size_t> row(b.size() + 1);
	for (std::size_t j = 0; j <= b.size(); ++j)
		row[j] = j;
	for (std::size_t i = 1; i <= a.size(); ++i) {
		std::size_t diagonal = row[0];
		row[0] = i;
		for (std::size_t j = 1; j <= b.size(); ++j) {
			std::size_t above = row[j];
			row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
			diagonal = above;
		}
	}
	return row[b.size()];
}

std::optional<std::string> nearest_name(const std::string &given,
                                        const std::vector<std::string> &known)
{
	const std::string *best = nullptr;
	std::size_t best_distance = 0;
	for (const std::string &name : known) {
		std::size_t d = edit_distance(given, name);
		if (!best || d < best_distance) {
			best = &name;
			best_distance = d;
		}
	}
	if (best && best_distance <= std::max<std::size_t>(2, best->size() / 3))
		return *best;
	return std::nullopt;
}

bool read_regular_file(const std::string &path, std::size_t limit, std::string *bytes,
                       std::string *why)
{
	int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		*why = std::strerror(errno);
		return false;
	}
	struct stat info;
	bool ok = false;
	if (fstat(fd, &info) != 0) {
		*why = std::strerror(errno);
	} else if (!S_ISREG(info.st_mode)) {
		*why = S_ISDIR(info.st_mode) ? "a folder, not a file" : "not a regular file";
	} else if (static_cast<uint64_t>(info.st_size) > limit) {
		*why = "larger than " + std::to_string(limit >> 20) + " MiB";
	} else {
		bytes->assign(static_cast<std::size_t>(info.st_size), '\0');
		std::size_t got = 0;
		ok = true;
		while (got < bytes->size()) {
			ssize_t n = ::read(fd, &(*bytes)[got], bytes->size() - got);
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0) {
				*why = std::strerror(errno);
				ok = false;
				break;
			}
			if (n == 0)
				break;
			got += static_cast<std::size_t>(n);
		}
		// A file that shrank meanwhile is taken as it is now.
		bytes->resize(got);
	}
	::close(fd);
	return ok;
}

} // namespace mirvo::sim
