#include "receive.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <climits>

namespace mirvo::stream {
namespace {

constexpr int64_t kNsPerMs = 1000000;

int64_t now_ns() noexcept
{
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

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
	const int cancel = cancel_fd < 0 ? -1 : cancel_fd;
	if (timeout_ms < 0)
		return Deadline(-1, cancel);
	return Deadline(now_ns() + timeout_ms * kNsPerMs, cancel);
}

int Deadline::remaining_ms() const noexcept
{
	if (unlimited())
		return -1;
	int64_t left = at_ns_ - now_ns();
	if (left <= 0)
		return 0;
	int64_t ms = (left + kNsPerMs - 1) / kNsPerMs;
	return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool Deadline::passed() const noexcept
{
	return !unlimited() && now_ns() >= at_ns_;
}

ReceiveResult wait_ready(int fd, short events, Deadline deadline) noexcept
{
	const int cancel = deadline.cancel_fd();
	for (;;) {
		int left = deadline.remaining_ms();
		if (left == 0)
			return {Received::kTimedOut, 0};
		pollfd waits[2] = {{fd, events, 0}, {cancel, POLLIN, 0}};
		int ready = ::poll(waits, cancel >= 0 ? 2 : 1, left);
		if (ready < 0) {
			if (errno == EINTR)
				continue;
			return {Received::kFailed, 0, errno};
		}
		// The socket first: what has arrived (or a hang-up) is taken even
		// when the cancel came at the same time.
		if (waits[0].revents != 0)
			return {Received::kAll, 0};
		// A cancelling descriptor that is readable, has hung up or is no
		// descriptor at all ends the wait alike: none can be waited on.
		if (waits[1].revents != 0)
			return {Received::kCancelled, 0};
		// Woken before the deadline without either: wait for the rest.
	}
}

namespace {

// receive_pieces() and receive_some(): `all` says which.
ReceiveResult receive(int fd, iovec *pieces, std::size_t count, Deadline deadline, bool all) noexcept
{
	ReceiveResult result{Received::kAll, 0};
	count = skip_empty(pieces, count);
	const bool blocks = deadline.blocks();
	const int flags = !blocks ? MSG_DONTWAIT : all ? MSG_WAITALL : 0;
	while (count > 0) {
		ssize_t received;
		if (count == 1) {
			// One piece: the kernel's plain receive takes no list to copy in,
			// which it does for every call of a scatter receive.
			received = ::recv(fd, pieces->iov_base, pieces->iov_len, flags);
		} else {
			msghdr message{};
			message.msg_iov = pieces;
			message.msg_iovlen = count;
			received = ::recvmsg(fd, &message, flags);
		}
		if (received > 0) {
			result.bytes += static_cast<std::size_t>(received);
			if (!all)
				return result;
			count = advance(pieces, count, static_cast<std::size_t>(received));
			continue;
		}
		if (received == 0) {
			result.outcome = Received::kClosed;
			return result;
		}
		if (errno == EINTR)
			continue;
		if (blocks || (errno != EAGAIN && errno != EWOULDBLOCK)) {
			result.outcome = Received::kFailed;
			result.error = errno;
			return result;
		}
		// Nothing there yet: wait for more until the deadline. Once it has
		// passed no more is waited for, even while bytes keep trickling in.
		ReceiveResult waited = wait_ready(fd, POLLIN, deadline);
		if (waited.outcome != Received::kAll) {
			result.outcome = waited.outcome;
			result.error = waited.error;
			return result;
		}
	}
	return result;
}

} // namespace

ReceiveResult receive_pieces(int fd, iovec *pieces, std::size_t count, Deadline deadline) noexcept
{
	return receive(fd, pieces, count, deadline, true);
}

ReceiveResult receive_bytes(int fd, void *buffer, std::size_t length, Deadline deadline) noexcept
{
	iovec piece{buffer, length};
	return receive(fd, &piece, 1, deadline, true);
}

ReceiveResult receive_some(int fd, void *buffer, std::size_t length, Deadline deadline) noexcept
{
	iovec piece{buffer, length};
	return receive(fd, &piece, 1, deadline, false);
}

ReceiveResult send_bytes(int fd, const void *buffer, std::size_t length, Deadline deadline) noexcept
{
	ReceiveResult result{Received::kAll, 0};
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
		if (errno == EINTR)
			continue;
		if (deadline.blocks() || (errno != EAGAIN && errno != EWOULDBLOCK)) {
			result.outcome = Received::kFailed;
			result.error = errno;
			return result;
		}
		// The daemon is not reading: wait for room until the deadline.
		ReceiveResult waited = wait_ready(fd, POLLOUT, deadline);
		if (waited.outcome != Received::kAll) {
			result.outcome = waited.outcome;
			result.error = waited.error;
			return result;
		}
	}
	return result;
}

} // namespace mirvo::stream
