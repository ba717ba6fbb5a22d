// mirvo-sim-daemon SOCKET: serves the streaming daemon's protocol on SOCKET
// until interrupted, with the default script (every session accepted, plain
// test frames).
#include "fake_daemon.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: %s SOCKET\n", argv[0]);
		return 2;
	}
	sigset_t stop_signals;
	sigemptyset(&stop_signals);
	sigaddset(&stop_signals, SIGINT);
	sigaddset(&stop_signals, SIGTERM);
	// Blocked before any thread starts, so that only sigwait() sees them.
	pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

	mirvo::sim::FakeDaemon daemon(argv[1]);
	if (!daemon.start()) {
		std::fprintf(stderr, "%s: cannot listen at %s: %s\n", argv[0], argv[1],
		             std::strerror(errno));
		return 1;
	}
	int signal_number = 0;
	sigwait(&stop_signals, &signal_number);
	daemon.stop();
	return 0;
}
