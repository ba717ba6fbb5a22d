/* SPDX-License-Identifier: MIT */
#pragma once

// The preloaded library's side of the simulator's log: lines sent to the
// simulator (one datagram each, on the socket named by
// MIRVO_SIM_LOG_SOCKET), which writes them to its standard error or its log
// file. Outside the simulator nothing is sent. Every call keeps errno.

namespace mirvo::sim {

// True when the simulator reports its platform's side (mirvo-sim --verbose,
// MIRVO_SIM_VERBOSE=1).
bool sim_log_verbose();

// Sends one line (without its line feed).
void sim_log_line(const char *line);
void sim_log_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// "NAME[PID]" of this program: the identity given to openlog(), or the
// program's short name.
const char *sim_log_program(char *buffer, unsigned long size);

// Remembers the identity that the program gave openlog() (NULL: none).
void sim_log_set_identity(const char *identity);

} // namespace mirvo::sim
