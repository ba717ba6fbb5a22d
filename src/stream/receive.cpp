// SPDX-License-Identifier: MIT
#include "src/stream/receive.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace mirvo::stream {
namespace {

// Skips the first `moved` bytes of the list; returns the pieces still to fill.
std::size_t advance(iovec *&pieces, std::size_t count, std::size_t moved) noexcept
{
	while (count > 0 && moved >= pieces->iov_len) {
		moved -= pieces->iov_len;
		++pieces;
		--count;
	}
	if (count > 0) {
		pieces->iov_base = static_cast<unsigned char *>(pieces->iov_base) + moved;
		pieces->iov_len -= moved;
	}
	return count;
}

// Drops empty pieces in front, so that a list with nothing left to fill
// needs no receive at all.
std::size_t skip_empty(iovec *&pieces, std::size_t count) noexcept
{
	return advance(pieces, count, 0);
}

} // namespace

Deadline Deadline::after(int timeout_ms, int cancel_fd) noexcept
{
	return Deadline(MonotonicDeadline::after_ms(timeout_ms), cancel_fd);
}

bool Deadline::cancel_usable() const noexcept
{
	return cancel_fd_ == -1 || ::fcntl(cancel_fd_, F_GETFD) >= 0;
}

IoResult wait_ready(int fd, short events, Deadline deadline) noexcept
{
	const int cancel = deadline.cancel_fd();
	for (;;) {
		// The time that is left to the nanosecond: a wait rounded up to
		// whole milliseconds would end up to one late.
		timespec left{};
		const bool limited = deadline.remaining(&left);
		if (limited && left.tv_sec == 0 && left.tv_nsec == 0)
			return {IoOutcome::kTimedOut, 0};
		pollfd waits[2] = {{fd, events, 0}, {cancel, POLLIN, 0}};
		int ready = ::ppoll(waits, cancel >= 0 ? 2 : 1, limited ? &left : nullptr, nullptr);
		if (ready < 0) {
			if (errno == EINTR)
				continue;
			return {IoOutcome::kFailed, 0, errno};
		}
		// The socket first: what has arrived (or a hang-up) is taken even
		// when the cancel came at the same time.
		if (waits[0].revents != 0)
			return {IoOutcome::kDone, 0};
		// A cancelling descriptor that was closed while it was waited on
		// can never be waited on again: a failure, not a cancel that the
		// caller would meet again on every call.
		if (waits[1].revents & POLLNVAL)
			return {IoOutcome::kFailed, 0, EBADF};
		// One that is readable or has hung up ends the wait.
		if (waits[1].revents != 0)
			return {IoOutcome::kCancelled, 0};
		// Woken before the deadline without either: wait for the rest.
	}
}

namespace {

// Past the deadline: whether the rest of the message (or, outside one, of
// this receive) has arrived whole, so that taking it waits for nothing.
bool rest_has_arrived(int fd, MessageProgress *progress, std::size_t receive_left) noexcept
{
	if (progress && progress->all_there)
		return true;
	const std::size_t rest = progress ? progress->left : receive_left;
	int queued = 0;
	if (::ioctl(fd, FIONREAD, &queued) != 0 || queued < 0 ||
	    static_cast<std::size_t>(queued) < rest)
		return false;
	if (progress && progress->whole)
		progress->all_there = true;
	return true;
}

// Makes a receive that blocks in the kernel wait no longer than `limit_ms`:
// the socket's receive time-out is lowered to it where it is longer (or
// none). A shorter one stays: a wait it ends early goes on in poll(). False
// when the time-out cannot be set.
bool bound_socket_wait(int fd, int32_t *socket_timeout_ms, int limit_ms) noexcept
{
	if (*socket_timeout_ms > 0 && *socket_timeout_ms <= limit_ms)
		return true;
	timeval limit{limit_ms / 1000, (limit_ms % 1000) * 1000};
	if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0)
		return false;
	*socket_timeout_ms = limit_ms;
	return true;
}

// A socket's receive time-out runs on the kernel's coarse timer wheel: it
// counts in ticks (10 ms at 100 Hz, the coarsest rate a kernel runs at),
// and a long one fires late by up to about an eighth of its length, as the
// wheel's slots grow with the time-out. So the kernel is given at most 7/8
// of the time that is left, less two ticks, which it cannot overrun; a wait
// it ends early goes on in poll(), which ends on time. Waits too short for
// that are waited in poll() alone.
constexpr int kKernelTickMs = 10;

// The longest wait, in milliseconds, that the kernel is given of the
// `left_ms` that remain; 0 or less when none.
int kernel_bound_ms(int left_ms) noexcept
{
	return left_ms - left_ms / 8 - 2 * kKernelTickMs;
}

// A receive that blocks in the kernel takes at most this much at once, so
// that the deadline is looked at between such receives even while the
// daemon floods the socket: a frame of 1 MiB is still one receive.
constexpr std::size_t kMostBytesPerBlockingReceive = 1u << 20;

// Shortens the list to its first pieces holding at most `most` bytes (the
// last of them cut); returns how many, and the last one's full length in
// `cut_length`, which the caller puts back after the receive.
std::size_t limit_list(iovec *pieces, std::size_t count, std::size_t most,
                       std::size_t *cut_length) noexcept
{
	std::size_t taken = 0;
	for (std::size_t i = 0; i < count; ++i) {
		if (pieces[i].iov_len >= most - taken) {
			*cut_length = pieces[i].iov_len;
			pieces[i].iov_len = most - taken;
			return i + 1;
		}
		taken += pieces[i].iov_len;
	}
	*cut_length = pieces[count - 1].iov_len;
	return count;
}

std::size_t total_length(const iovec *pieces, std::size_t count) noexcept
{
	std::size_t total = 0;
	for (std::size_t i = 0; i < count; ++i)
		total += pieces[i].iov_len;
	return total;
}

// One receive into the first `count` pieces of the list.
ssize_t receive_once(int fd, iovec *pieces, std::size_t count, int flags) noexcept
{
	// One piece: the kernel's plain receive takes no list to copy in, which
	// it does for every call of a scatter receive.
	if (count == 1)
		return ::recv(fd, pieces->iov_base, pieces->iov_len, flags);
	msghdr message{};
	message.msg_iov = pieces;
	message.msg_iovlen = count;
	return ::recvmsg(fd, &message, flags);
}

// After a call that moved nothing and set errno: true to try again once
// `fd` is ready for `events` (an interrupted call at once), false with the
// outcome in `result` when the transfer ends: it failed, or the deadline
// or the cancel came first.
bool ready_for_more(int fd, short events, Deadline deadline, IoResult *result) noexcept
{
	if (errno == EINTR)
		return true;
	if (deadline.blocks() || (errno != EAGAIN && errno != EWOULDBLOCK)) {
		result->outcome = IoOutcome::kFailed;
		result->error = errno;
		return false;
	}
	const IoResult waited = wait_ready(fd, events, deadline);
	if (waited.outcome == IoOutcome::kDone)
		return true;
	result->outcome = waited.outcome;
	result->error = waited.error;
	return false;
}

// receive_pieces() and receive_some(): `all` says which.
IoResult receive(int fd, iovec *pieces, std::size_t count, Deadline deadline, bool all) noexcept
{
	IoResult result{IoOutcome::kDone, 0};
	count = skip_empty(pieces, count);
	const bool blocks = deadline.blocks();
	const int block_flags = all ? MSG_WAITALL : 0;
	MessageProgress *const progress = deadline.progress();
	// A frame message is received as the blocking calls receive it, in
	// calls that wait in the kernel (with the socket's time-out bounding the
	// wait), not piece by piece between polls.
	const bool in_kernel = kernel_waits(deadline);
	while (count > 0) {
		// A receive that would not wait is no reason to go on past the
		// deadline: only a rest that has all arrived is taken then.
		if (!blocks && !deadline.unlimited() && deadline.passed() &&
		    !rest_has_arrived(fd, progress, total_length(pieces, count))) {
			result.outcome = IoOutcome::kTimedOut;
			return result;
		}
		int flags = blocks ? block_flags : MSG_DONTWAIT;
		std::size_t limited = count;
		std::size_t cut_length = 0;
		if (in_kernel && !progress->all_there) {
			const int left = kernel_bound_ms(deadline.remaining_ms());
			if (left > 0 && bound_socket_wait(fd, progress->socket_timeout_ms, left)) {
				flags = block_flags;
				limited = limit_list(pieces, count, kMostBytesPerBlockingReceive, &cut_length);
			}
		}
		const ssize_t received = receive_once(fd, pieces, limited, flags);
		if (limited != count || cut_length != 0)
			pieces[limited - 1].iov_len = cut_length;
		if (received > 0) {
			result.bytes += static_cast<std::size_t>(received);
			if (progress)
				progress->left -= std::min(progress->left, static_cast<std::size_t>(received));
			if (!all)
				return result;
			count = advance(pieces, count, static_cast<std::size_t>(received));
			continue;
		}
		if (received == 0) {
			result.outcome = IoOutcome::kClosed;
			return result;
		}
		// Nothing there yet (or the socket's time-out ended a wait early):
		// wait for more until the deadline. Once it has passed no more is
		// waited for, even while bytes keep trickling in.
		if (!ready_for_more(fd, POLLIN, deadline, &result))
			return result;
	}
	return result;
}

} // namespace

bool kernel_waits(const Deadline &deadline) noexcept
{
	const MessageProgress *progress = deadline.progress();
	return !deadline.unlimited() && deadline.cancel_fd() < 0 && progress &&
	       progress->socket_timeout_ms;
}

bool clear_socket_timeout(int fd, int32_t *socket_timeout_ms) noexcept
{
	if (*socket_timeout_ms == 0)
		return true;
	timeval none{0, 0};
	if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof(none)) != 0)
		return false;
	*socket_timeout_ms = 0;
	return true;
}

IoResult receive_pieces(int fd, iovec *pieces, std::size_t count, Deadline deadline) noexcept
{
	return receive(fd, pieces, count, deadline, true);
}

IoResult receive_bytes(int fd, void *buffer, std::size_t length, Deadline deadline) noexcept
{
	iovec piece{buffer, length};
	return receive(fd, &piece, 1, deadline, true);
}

IoResult receive_some(int fd, void *buffer, std::size_t length, Deadline deadline) noexcept
{
	iovec piece{buffer, length};
	return receive(fd, &piece, 1, deadline, false);
}

IoResult send_bytes(int fd, const void *buffer, std::size_t length, Deadline deadline) noexcept
{
	IoResult result{IoOutcome::kDone, 0};
	const auto *bytes = static_cast<const char *>(buffer);
	// A daemon that has gone away must show up as a failed send, never as a
	// SIGPIPE that ends the host program.
	const int flags = MSG_NOSIGNAL | (deadline.blocks() ? 0 : MSG_DONTWAIT);
	while (result.bytes < length) {
		ssize_t sent = ::send(fd, bytes + result.bytes, length - result.bytes, flags);
		if (sent >= 0) {
			result.bytes += static_cast<std::size_t>(sent);
			continue;
		}
		// The daemon is not reading: wait for room until the deadline.
		if (!ready_for_more(fd, POLLOUT, deadline, &result))
			return result;
	}
	return result;
}

} // namespace mirvo::stream
