// SPDX-License-Identifier: MIT
// mirvo-streams: the C++ interface in a few lines. Lists the camera's streams
// and pulls a few frames from each, printing what arrives.
//
//   mirvo-streams [FRAMES]   (default 3)
#include "example_options.h"

#include <mirvo.hpp>

#include <cstdio>

namespace {

// Command-line options are dealt with first, and each of them ends the program. After that, one
// list query drives a loop that opens each stream in turn and pulls its frames one by one.
// Failures inside the loop are gathered in a single exit status, so one bad stream does not hide
// the others.
constexpr char kHelp[] =
	"Usage: %s [OPTIONS] [FRAMES]\n"
	"Lists the camera's streams through the C++ interface and pulls FRAMES frames\n"
	"(default: 3, at most 100000) from each, printing what arrives.\n"
	"\n"
	"Options:\n"
	"  -h, --help     print this help and exit\n"
	"      --version  print the version and exit\n"
	"\n"
	"Exit status:\n"
	"  0  every stream opened and gave its frames\n"
	"  1  the camera lists no streams, a stream did not open or a frame did not\n"
	"     arrive\n"
	"  2  bad command line\n"
	"\n"
	"Environment:\n"
	"  DBUS_SYSTEM_BUS_ADDRESS  the system bus whose stream cache lists the\n"
	"                           streams (mirvo-sim sets it; default: the system's)\n";

} // namespace

int main(int argc, char **argv)
{
	static const option longs[] = {
		{"help", no_argument, nullptr, 'h'},
		EXAMPLE_VERSION_OPTION,
		{nullptr, 0, nullptr, 0},
	};
	// Every path through the body returns, so the first option found decides the outcome. The
	// leading colon in ":h" keeps getopt_long from printing its own messages, which leaves the
	// wording to example_refuse_option().
	for (int c; (c = getopt_long(argc, argv, ":h", longs, nullptr)) != -1;) {
		if (c == EXAMPLE_VERSION)
			return example_print_version(argv[0]);
		if (c != 'h')
			return example_refuse_option(argv[0], c, argv);
		std::printf(kHelp, argv[0]);
		return 0;
	}
	int frames = 3;
	if (optind < argc) {
		unsigned long asked;
		// A second operand is refused too: with "5 6", optind is 1 and argc 3, so 2 < 3 holds. The
		// upper bound also keeps the cast to int below lossless. 0 is accepted and only opens the
		// streams.
		if (!example_parse_count(argv[optind], 0, 100000, &asked) || optind + 1 < argc)
			return example_refuse(argv[0], "FRAMES is one number from 0 to 100000");
		frames = static_cast<int>(asked);
	}
	mirvo::StreamList streams = mirvo::StreamList::query();
	if (!streams) {
		std::fprintf(stderr, "the camera lists no streams\n");
		return 1;
	}
	int status = 0;
	for (mirvo::StreamList::Entry entry : streams) {
		// properties() can be null, which %s must not be given.
		std::printf("%s %s\n", entry.media_type(), entry.properties() ? entry.properties() : "");
		mirvo_open_result result;
		mirvo::Stream stream = mirvo::Stream::open(entry.media_type(),
		                                           entry.properties() ? entry.properties() : "",
		                                           std::chrono::milliseconds(-1), -1, &result);
		if (!stream) {
			// The reply is quoted only for a refusal that carries text; otherwise the empty
			// strings leave just the error text.
			std::printf("  cannot open it: %s%s%s%s\n", mirvo_open_error_text(result.error),
			            result.reply[0] && result.error == MIRVO_OPEN_REFUSED ? " Its answer: \"" : "",
			            result.error == MIRVO_OPEN_REFUSED ? result.reply : "",
			            result.reply[0] && result.error == MIRVO_OPEN_REFUSED ? "\"." : "");
			status = 1;
			continue;
		}
		for (int i = 0; i < frames; ++i) {
			mirvo::Frame frame = stream.next_frame();
			if (!frame) {
				std::printf("  frame %d did not arrive\n", i + 1);
				// A missing frame ends this stream's turn only; the next stream is still tried.
				status = 1;
				break;
			}
			std::printf("  frame %d: %zu bytes, %ux%u, stride %u, timestamp %llu\n", i + 1,
			            frame.size(), frame.width(), frame.height(), frame.stride(),
			            static_cast<unsigned long long>(frame.timestamp()));
		}
	}
	return status;
}
