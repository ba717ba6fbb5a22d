/* SPDX-License-Identifier: MIT */
#pragma once

// Redirects connections to the streaming daemon's fixed socket path to a
// socket of the simulator's choosing. The redirection is done by defining
// connect() in the process under test (linked into a test program, or
// preloaded); every other connect() passes through untouched.
//
// The target is the path given to redirect_daemon_socket(), or else the
// value of MIRVO_SIM_DAEMON_SOCKET; with neither, nothing is redirected.

#include <sys/socket.h>

namespace mirvo::sim {

// nullptr clears the redirection set here (the environment still applies).
void redirect_daemon_socket(const char *path);

// The address length passed by the last connect() to the daemon path.
socklen_t last_daemon_address_length();

} // namespace mirvo::sim
