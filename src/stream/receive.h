/* SPDX-License-Identifier: MIT */
#pragma once

#include "base/monotonic_deadline.h"

#include <sys/uio.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

namespace mirvo::stream {

// How far a message has come, shared by the receives that take it: once
// the deadline has passed, a receive goes on only while the whole rest of
// the message has already arrived (so that a flood that never lets a
// receive wait cannot keep a bounded call going, and a time-out of 0 still
// takes a message that is all there).
struct MessageProgress {
	std::size_t left;        // bytes not yet received: of the message once
	                         // `whole`, else of its header
	bool all_there = false;  // the whole rest has been seen to have arrived
	bool whole = false;      // `left` counts to the end of the message
	// When set, the message may be received blocking in the kernel, as the
	// blocking calls receive it, with the socket's receive time-out bounding
	// each wait; this is the time-out the library last gave the socket, in
	// milliseconds (0: none).
	int32_t *socket_timeout_ms = nullptr;
};


// Gives the socket back its receive time-out of none, for the receives that
// block without limit. False when it cannot.
bool clear_socket_timeout(int fd, int32_t *socket_timeout_ms) noexcept;

// When a wait must end: at a moment on the monotonic clock (or never), and
// also when a descriptor of the caller's, if any, becomes readable.
class Deadline {
public:
	// No limit: receives block until the daemon sends or hangs up.
	static Deadline never() noexcept { return Deadline(MonotonicDeadline::never(), -1); }
	// `timeout_ms` from now; a negative time-out means no limit. A
	// `cancel_fd` of 0 or more ends every wait once it is readable; -1 is
	// none, and any other value no descriptor (see cancel_usable()).
	static Deadline after(int timeout_ms, int cancel_fd = -1) noexcept;

	// Whether the cancelling descriptor is none (-1) or one that can be
	// waited on; false, with errno set, for one that is closed or below -1.
	// A wait is only made by a deadline whose descriptor is usable.
	bool cancel_usable() const noexcept;

	// No moment and nothing to watch: a wait may block in the system call.
	bool blocks() const noexcept { return moment_.unlimited() && cancel_fd_ < 0; }
	bool unlimited() const noexcept { return moment_.unlimited(); }
	int cancel_fd() const noexcept { return cancel_fd_; }
	// Milliseconds left, rounded up so that a wait of that long does not end
	// before the deadline; 0 once it has passed, -1 without a limit.
	int remaining_ms() const noexcept { return moment_.remaining_ms(); }
	// What is left, exactly, in `left`; false without a limit.
	bool remaining(timespec *left) const noexcept { return moment_.remaining(left); }
	bool passed() const noexcept { return moment_.passed(); }

	// The same deadline for the receives of one message, which count what
	// they take in `progress`.
	Deadline for_message(MessageProgress *progress) const noexcept
	{
		Deadline d = *this;
		d.progress_ = progress;
		return d;
	}
	MessageProgress *progress() const noexcept { return progress_; }

private:
	Deadline(MonotonicDeadline moment, int cancel_fd) noexcept
		: moment_(moment), cancel_fd_(cancel_fd)
	{
	}
	MonotonicDeadline moment_;
	int cancel_fd_;
	MessageProgress *progress_ = nullptr;
};

// Whether receives by `deadline` may wait in the kernel (see
// MessageProgress) rather than in poll(): for a message whose socket
// time-out is kept, with a limit and no descriptor to watch for a cancel.
bool kernel_waits(const Deadline &deadline) noexcept;

// How a receive, a send or a wait for readiness ended.
enum class IoOutcome {
	kDone,       // every byte asked for moved, or the descriptor is ready
	kClosed,     // the daemon hung up first
	kTimedOut,   // the deadline passed first
	kCancelled,  // the cancelling descriptor turned readable first
	kFailed,     // the call failed
};

struct IoResult {
	IoOutcome outcome;
	std::size_t bytes;  // moved before the outcome
	int error = 0;      // errno of the call that failed (kFailed)
};

// Waits by `deadline` until `fd` is ready for `events`: kDone when it is,
// else the outcome that came first. Interrupted waits go on with the time
// that is left.
IoResult wait_ready(int fd, short events, Deadline deadline) noexcept;

// The one receive of the stream client: fills the `count` pieces of `pieces`
// in order (the list is used up as it fills) from `fd` by `deadline`.
// Without a limit it blocks in the receive (recv() for one piece, recvmsg()
// for more) with MSG_WAITALL. With one it waits for readiness with poll() and
// takes what has arrived with non-blocking receives, so that the
// descriptor's own flags stay as they are. Interrupted calls are resumed,
// with the time that is left.
IoResult receive_pieces(int fd, iovec *pieces, std::size_t count, Deadline deadline) noexcept;

// receive_pieces() into one buffer.
IoResult receive_bytes(int fd, void *buffer, std::size_t length, Deadline deadline) noexcept;

// Receives what has arrived of `length` bytes into `buffer`, waiting (by
// `deadline`) only while nothing has: kDone with 1 to `length` bytes, or the
// outcome that came first, with no bytes.
IoResult receive_some(int fd, void *buffer, std::size_t length, Deadline deadline) noexcept;

// Sends all of `length` bytes by `deadline` without raising SIGPIPE: blocking
// in send() without a limit, else waiting for room with poll() between
// non-blocking sends. The outcome as for receives (kClosed is not used: a
// peer that has gone fails the send); `bytes` says how much went out.
IoResult send_bytes(int fd, const void *buffer, std::size_t length, Deadline deadline) noexcept;

} // namespace mirvo::stream
