/* SPDX-License-Identifier: MIT */
#pragma once

// The bounded waits and the bounded calls of the frame benchmark.

#include <string>

namespace mirvo::bench {

// How long a wait of 0, 1, 10 and 100 ms on a daemon that stalls before the
// frame really takes (the time-out is a lower bound; the overshoot is
// scheduling), on a daemon stand-in in this process at a socket in `dir`.
void bounded_waits(const std::string &dir);

// How far bounded waits of 0.3, 1, 3 and 5 s overrun their time-out, `waits`
// of each, on a daemon that never answers a request and on one that stalls
// for good inside the frame message (a stream of its own for each wait,
// the message begun before the wait), on a stand-in in this process at a
// socket in `dir`. The goal: a few milliseconds at most. 0, or 1 when a
// wait ended otherwise than it should (a frame, or the wrong outcome).
int bounded_overruns(const std::string &dir, int waits);

// The bounded calls against the blocking one, frames of 16 bytes to 1 MB on
// a stand-in of their own with its sockets in `dir`: a timed call per frame,
// and an event loop (the request with a time-out of 0, poll() for
// readability, the frame with a time-out), in alternating rounds with
// mirvo_get_frame(). The goals: 0.95 of the blocking call for the timed
// call, 0.90 for the event loop, and no more system calls than the blocking
// call needs plus the waits (the event loop's own poll() is one). 0, or 1
// when a case failed.
int bounded_rounds(const std::string &dir, double seconds, int rounds);

} // namespace mirvo::bench
