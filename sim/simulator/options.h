/* SPDX-License-Identifier: MIT */
#pragma once

// mirvo-sim's command line: the options, their defaults and the help text,
// from one table.

#include <string>
#include <vector>

namespace mirvo::sim {

struct Options {
	std::string camera_file;  // empty: the built-in camera
	bool fast = false;
	std::string log_file;     // empty: standard error
	bool print_camera = false;
	bool verbose = false;
	bool help = false;
	std::string sysroot;      // empty: $MIRVO_SYSROOT
	bool control_given = false;  // --control SOCKET: the command is a fault to send
	std::string control;
	std::vector<std::string> command;
};

// Reads the options up to "--" or the first argument that is not one; the
// rest is the command. False with a one-line message naming what is wrong.
bool parse_options(int argc, char **argv, Options *options, std::string *error);

// The --help text.
std::string help_text();

} // namespace mirvo::sim
