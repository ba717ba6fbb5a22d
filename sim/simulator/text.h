/* SPDX-License-Identifier: MIT */
#pragma once

// Text tools of the simulator's messages, help and inputs: words, wrapped
// lines, escapes for a terminal, the nearest name to a misspelt one, and
// the one way it reads the files a camera file names.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace mirvo::sim {

// The words of `text`, split at any of `separators`; empty ones dropped.
std::vector<std::string> split_words(const std::string &text, const char *separators = " \t");

// `text` without the blanks (spaces, tabs, carriage returns) around it.
std::string trimmed(const std::string &text);

// Text in lines of at most `width` columns, each starting with `lead`, for
// comments and help.
std::string wrap_text(const std::string &text, const std::string &lead, std::size_t width = 76);

// Text for a message: control characters, and bytes that are not UTF-8, as
// \xNN escapes.
std::string escaped(const std::string &text);

// The edit distance (insertions, deletions, substitutions) between a and b.
std::size_t edit_distance(const std::string &a, const std::string &b);

// The name of `known` nearest to a misspelt `given`, if one is near: within
// two edits, or a third of the name for a longer one.
std::optional<std::string> nearest_name(const std::string &given,
                                        const std::vector<std::string> &known);

// Reads a file the camera file names, or the camera file itself: a regular
// file only (opened without blocking, so a FIFO cannot hold the simulator),
// of at most `limit` bytes. False with the reason otherwise.
bool read_regular_file(const std::string &path, std::size_t limit, std::string *bytes,
                       std::string *why);

} // namespace mirvo::sim
