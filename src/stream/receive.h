#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace mirvo::stream {

// The moment by which a wait must end, on the monotonic clock, or no limit.
class Deadline {
public:
	// No limit: receives block until the daemon sends or hangs up.
	static Deadline never() noexcept { return Deadline(-1); }
	// `timeout_ms` from now; a negative time-out means no limit.
	static Deadline after(int timeout_ms) noexcept;

	bool unlimited() const noexcept { return at_ns_ < 0; }
	// Milliseconds left, rounded up so that a wait of that long does not end
	// before the deadline; 0 once it has passed, -1 without a limit.
	int remaining_ms() const noexcept;

private:
	explicit Deadline(int64_t at_ns) noexcept : at_ns_(at_ns) {}
	int64_t at_ns_;
};

enum class Received {
	kAll,       // every byte asked for
	kClosed,    // the daemon hung up first
	kTimedOut,  // the deadline passed first
	kFailed,    // the receive failed
};

struct ReceiveResult {
	Received outcome;
	std::size_t bytes;  // received before the outcome
};

// The one receive of the stream client: fills the `count` pieces of `pieces`
// in order (the list is used up as it fills) from `fd` by `deadline`.
// Without a limit it blocks in the receive (recv() for one piece, recvmsg()
// for more) with MSG_WAITALL. With one it waits for readiness with poll() and
// takes what has arrived with non-blocking receives, so that the
// descriptor's own flags stay as they are. Interrupted calls are resumed,
// with the time that is left.
ReceiveResult receive_pieces(int fd, iovec *pieces, std::size_t count, Deadline deadline) noexcept;

// receive_pieces() into one buffer.
ReceiveResult receive_bytes(int fd, void *buffer, std::size_t length, Deadline deadline) noexcept;

// Receives what has arrived of `length` bytes into `buffer`, waiting (by
// `deadline`) only while nothing has: kAll with 1 to `length` bytes, or the
// outcome that came first, with no bytes.
ReceiveResult receive_some(int fd, void *buffer, std::size_t length, Deadline deadline) noexcept;

} // namespace mirvo::stream
