// SPDX-License-Identifier: MIT
#include "bench/bounded_bench.h"

#include "bench/daemon_process.h"
#include "bench/library_clients.h"
#include "bench/measurement.h"
#include "bench/statistics.h"
#include "bench/stream_cases.h"
#include "mirvo.h"
#include "sim/daemon/fake_daemon.h"
#include "sim/interpose/daemon_redirect.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace mirvo::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Microseconds past `timeout` of each of `waits` frames asked for in turn.
std::vector<double> overshoots(mirvo_stream *stream, int timeout, int waits)
{
	// A null `stream` skips the loop and gives an empty vector, which is how the caller learns
	// that the stream did not open.
	std::vector<double> over;
	for (int i = 0; i < waits && stream; ++i) {
		Clock::time_point start = Clock::now();
		mirvo_frame *frame = mirvo_get_frame_timeout(stream, timeout);
		// The clock is read before the frame is freed, so the release does not count as waiting.
		// The time-out is in milliseconds and the result in microseconds: 10060 measured for a
		// time-out of 10 gives 60.
		double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
		mirvo_frame_free(frame);
		over.push_back(took - timeout * 1000.0);
	}
	return over;
}

// The rounds of the blocking, the timed and the event-loop client on one
// case, with its row; false when one failed.
bool bounded_case(const StreamCase &s, const std::string &path, double seconds, int rounds)
{
	// The order is relied on below: index 0 is the blocking client that the others are judged
	// against, 1 the timed call, 2 the event loop.
	const ClientFactory clients[3] = {
	    library_client(path, s.media_type, s.props),
	    timed_library_client(path, s.media_type, s.props, false),
	    timed_library_client(path, s.media_type, s.props, true),
	};
	Rounds results[3];
	// The clients alternate within a round rather than running all their rounds in a block, so a
	// machine that changes speed meanwhile affects them alike.
	for (int r = 0; r < rounds; ++r)
		for (int k = 0; k < 3; ++k)
			results[k].results.push_back(measure(clients[k], seconds));
	if (!results[0].ok() || !results[1].ok() || !results[2].ok()) {
		std::printf("%-16s failed\n", s.name.c_str());
		return false;
	}
	const double timed = ratio(results[1], results[0]);
	const double loop = ratio(results[2], results[0]);
	const double calls[3] = {results[0].calls_per_frame(), results[1].calls_per_frame(),
	                         results[2].calls_per_frame()};
	char counts[48];
	std::snprintf(counts, sizeof(counts), "%.2f/%.2f/%.2f", calls[0], calls[1], calls[2]);
	// The waits: the timed call's one for the answer to its request, the
	// event loop's poll().
	const bool calls_ok = calls[1] <= calls[0] + 1.01 && calls[2] <= calls[0] + 1.01;
	// The 1.01 allows one extra call for the wait and a little for averaging: with 3.00 blocking
	// calls a frame, 4.00 passes and 4.05 is HIGH. A missed goal only marks the row; the case
	// still returns true.
	std::printf("%-16s %10.0f %8.3f %8.3f  %-22s %s %s %s\n", s.name.c_str(), results[0].fps(),
	            timed, loop, counts, timed >= 0.95 ? "timed:ok" : "timed:LOW",
	            loop >= 0.90 ? "loop:ok" : "loop:LOW", calls_ok ? "calls:ok" : "calls:HIGH");
	std::fflush(stdout);
	return true;
}

} // namespace

void bounded_waits(const std::string &dir)
{
	sim::FakeDaemon daemon(dir + "/bounded-waits");
	if (!daemon.start()) {
		std::printf("bounded waits: the daemon stand-in did not start\n");
		return;
	}
	sim::redirect_daemon_socket(daemon.path().c_str());

	std::printf("\nbounded waits on a stalled daemon: elapsed - time-out, microseconds\n");
	std::printf("%-10s %6s %9s %9s %9s\n", "time-out", "waits", "min", "median", "max");
	sim::SessionScript stalled;
	// The hour outlasts the whole table, whose waits add up to about 3.1 s (100 of 0, 1 and 10 ms,
	// 20 of 100 ms), so no frame comes in the middle of a measurement.
	stalled.delivery = sim::stall_at({{0, 0, std::chrono::hours(1)}});
	daemon.set_script(stalled);
	mirvo_stream *stream = mirvo_open_stream(IMAGE_JPEG, "");
	for (int timeout : {0, 1, 10, 100}) {
		const std::vector<double> over = overshoots(stream, timeout, timeout >= 100 ? 20 : 100);
		// Only a stream that failed to open leaves this empty, so the longer time-outs would fare
		// no better; the minimum and maximum below also need at least one value.
		if (over.empty())
			break;
		std::printf("%7d ms %6zu %9.0f %9.0f %9.0f\n", timeout, over.size(),
		            *std::min_element(over.begin(), over.end()), median(over),
		            *std::max_element(over.begin(), over.end()));
	}
	mirvo_close_stream(stream);

	sim::redirect_daemon_socket(nullptr);
	daemon.stop();
}

namespace {

// Milliseconds past `timeout` of one bounded call on `stream`, which must
// give no frame and leave the stream failed as `fails` says; a negative
// value when it did otherwise.
double overrun_ms(mirvo_stream *stream, int timeout, bool fails)
{
	Clock::time_point start = Clock::now();
	mirvo_frame *frame = mirvo_get_frame_timeout(stream, timeout);
	const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
	// Both halves must hold: no frame, and a failure state equal to `fails`. A time-out before the
	// message begins should leave the stream usable, one inside the message should not.
	const bool right = !frame && (mirvo_stream_failed(stream) != 0) == fails;
	mirvo_frame_free(frame);
	// The caller takes any negative value as a failure, so a call that returns too early is caught
	// too: 299.5 ms for a time-out of 300 gives -0.5.
	return right ? took - timeout : -1;
}

// A new stream whose frame message has begun to arrive, asked for without
// a wait; NULL when it does not begin within 5 s.
mirvo_stream *stream_in_message()
{
	// The call with a time-out of 0 sends the request without waiting; it must give no frame yet
	// and leave the stream unfailed, or the case cannot be set up.
	mirvo_stream *stream = mirvo_open_stream(IMAGE_JPEG, "");
	if (!stream || mirvo_get_frame_timeout(stream, 0) != nullptr ||
	    mirvo_stream_failed(stream)) {
		mirvo_close_stream(stream);
		return nullptr;
	}
	pollfd ready{mirvo_get_stream_fd(stream), POLLIN, 0};
	// One descriptor is watched, so 1 means it is ready, while 0 (5 s passed) and -1 (an error)
	// both give the stream up.
	if (::poll(&ready, 1, 5000) != 1) {
		mirvo_close_stream(stream);
		return nullptr;
	}
	return stream;
}

} // namespace

int bounded_overruns(const std::string &dir, int waits)
{
	sim::FakeDaemon daemon(dir + "/bounded-overruns");
	if (!daemon.start()) {
		std::printf("bounded overruns: the daemon stand-in did not start\n");
		return 1;
	}
	sim::redirect_daemon_socket(daemon.path().c_str());
	std::printf("bounded waits of 0.3 to 5 s: elapsed - time-out, milliseconds, %d waits each\n",
	            waits);
	std::printf("%-22s %8s %9s %9s %9s  %s\n", "daemon", "time-out", "min", "median", "max",
	            "goal");
	int status = 0;
	for (bool inside : {false, true}) {
		// Silent: the request is never answered. Inside: the 16-byte frame
		// stops after its header and 8 bytes of payload.
		sim::SessionScript script;
		script.delivery =
		    sim::stall_at({{0, inside ? sim::payload_offset(8) : 0, std::chrono::hours(1)}});
		daemon.set_script(script);
		for (int timeout : {300, 1000, 3000, 5000}) {
			std::vector<double> over;
			// The silent daemon's time-outs do not fail the stream, so one stream serves all waits
			// of a row. A stall inside the message does fail it, so there each wait opens its own.
			mirvo_stream *silent = inside ? nullptr : mirvo_open_stream(IMAGE_JPEG, "");
			for (int i = 0; i < waits; ++i) {
				mirvo_stream *stream = inside ? stream_in_message() : silent;
				// A stream that could not be set up counts as a failed wait.
				const double ms = stream ? overrun_ms(stream, timeout, inside) : -1;
				if (inside)
					mirvo_close_stream(stream);
				// This ends only the current time-out's waits. The status stays 1, while the
				// overruns gathered before are still printed, from fewer waits than asked for.
				if (ms < 0) {
					status = 1;
					break;
				}
				over.push_back(ms);
			}
			mirvo_close_stream(silent);
			if (over.empty()) {
				std::printf("%-22s %6d ms  failed\n", inside ? "stalled inside a frame" : "silent",
				            timeout);
				continue;
			}
			const double most = *std::max_element(over.begin(), over.end());
			// LATE marks an overrun above 5 ms, such as 306.2 ms for a time-out of 300, but leaves
			// the status alone; only a wrong outcome changes that.
			std::printf("%-22s %6d ms %9.1f %9.1f %9.1f  %s\n",
			            inside ? "stalled inside a frame" : "silent", timeout,
			            *std::min_element(over.begin(), over.end()), median(over), most,
			            most <= 5 ? "ok" : "LATE");
			std::fflush(stdout);
		}
	}
	sim::redirect_daemon_socket(nullptr);
	daemon.stop();
	return status;
}

int bounded_rounds(const std::string &dir, double seconds, int rounds)
{
	const std::vector<StreamCase> streams = bounded_cases();
	DaemonProcess daemon;
	if (!daemon.start(dir, streams)) {
		std::printf("bounded rounds: the daemon stand-in did not start\n");
		return 1;
	}
	std::printf("\nbounded calls against mirvo_get_frame(), %d alternating rounds of %.2f s; "
	            "medians\n", rounds, seconds);
	std::printf("%-16s %10s %8s %8s  %-17s %s\n", "case", "block fps", "timed", "loop",
	            "calls block/timed/loop", "goals");
	int status = 0;
	// Case i is served on socket i, so the index must run over the same vector that start() was
	// given. A failed case does not keep the later ones from running.
	for (std::size_t i = 0; i < streams.size(); ++i)
		if (!bounded_case(streams[i], DaemonProcess::socket_path(dir, i), seconds, rounds))
			status = 1;
	// The socket files outlive the sockets, and the caller can remove the folder only once it is
	// empty.
	for (std::size_t i = 0; i < streams.size(); ++i)
		::unlink(DaemonProcess::socket_path(dir, i).c_str());
	return status;
}

} // namespace mirvo::bench
