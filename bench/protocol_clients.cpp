// SPDX-License-Identifier: MIT
#include "bench/protocol_clients.h"

#include "peers/daemon_protocol.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace mirvo::bench {
namespace {

// A session opened on the case's socket, and one request with its header.
class ProtocolClient : public Client {
public:
	explicit ProtocolClient(const std::string &path)
	{
		fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un address{};
		address.sun_family = AF_UNIX;
		std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
		char open[daemon::kOpenCommandBuffer];
		const int length =
		    std::snprintf(open, sizeof(open), daemon::kOpenCommandFormat, "video", "bench");
		char reply[daemon::kOpenReplyLength];
		// Each step runs only if the one before it succeeded, and a failure is kept in ok_ while
		// the destructor still closes the descriptor. The reply has to be read in full, or its
		// rest would be taken for the first frame header.
		ok_ = fd_ >= 0 &&
		      ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
		      ::send(fd_, open, length, MSG_NOSIGNAL) == length &&
		      ::recv(fd_, reply, sizeof(reply), MSG_WAITALL) == sizeof(reply);
	}
	~ProtocolClient() override
	{
		if (fd_ >= 0)
			::close(fd_);
	}
	bool ok() const { return ok_; }

protected:
	// After a true result the caller must read exactly header->size payload bytes, since the next
	// header follows them on the stream.
	bool request(daemon::frame_header *header)
	{
		constexpr ssize_t pull_length = sizeof(daemon::kPullCommand) - 1;
		// MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE, and
		// MSG_WAITALL waits for the whole header where a stream may deliver part of it.
		return ::send(fd_, daemon::kPullCommand, pull_length, MSG_NOSIGNAL) == pull_length &&
		       ::recv(fd_, header, sizeof(*header), MSG_WAITALL) == sizeof(*header);
	}

	int fd_ = -1;

private:
	bool ok_ = false;
};

class RawClient : public ProtocolClient {
public:
	RawClient(const std::string &path, std::size_t max_payload)
	    : ProtocolClient(path), buffer_(max_payload)
	{
	}

	bool next_frame() override
	{
		daemon::frame_header header;
		// The size is checked before the receive, so a payload beyond max_payload is not written
		// past the buffer. It then stays unread, and the session cannot go on to another frame.
		return request(&header) && header.size <= buffer_.size() &&
		       ::recv(fd_, buffer_.data(), header.size, MSG_WAITALL) ==
		           static_cast<ssize_t>(header.size);
	}

private:
	std::vector<unsigned char> buffer_;
};

class LayoutClient : public ProtocolClient {
public:
	LayoutClient(const std::string &path, LayoutPlan plan, std::size_t row_bytes)
	    : ProtocolClient(path), plan_(plan),
	      scratch_(scratch_bytes(plan, uint32_t(row_bytes))), row_bytes_(row_bytes)
	{
	}

	bool next_frame() override
	{
		daemon::frame_header header;
		// A height of zero has to be refused before the division below.
		if (!request(&header) || header.height == 0)
			return false;
		const uint32_t row_bytes = header.size / header.height;
		// Rounds up to a multiple of 16: 1922 gives 1937 and then 1936, while 1920 stays 1920.
		const uint32_t stride = (row_bytes + 15) & ~15u;
		void *data = nullptr;
		// scratch_ was sized for row_bytes_, so another row length is refused before place_rows
		// can use it. Nothing has been allocated at this return.
		if (row_bytes == 0 || row_bytes != row_bytes_ ||
		    ::posix_memalign(&data, 16, std::size_t(stride) * header.height) != 0)
			return false;
		bool placed = place_rows(plan_, fd_, static_cast<unsigned char *>(data), row_bytes,
		                         stride, header.height, scratch_.data());
		// Freed whether or not the rows were placed, so each frame pays for its own allocation.
		std::free(data);
		return placed;
	}

private:
	LayoutPlan plan_;
	std::vector<unsigned char> scratch_;
	std::size_t row_bytes_;
};

} // namespace

ClientFactory raw_client(const std::string &path, std::size_t max_payload)
{
	return factory<RawClient>(path, max_payload);
}

ClientFactory layout_client(const std::string &path, LayoutPlan plan, std::size_t row_bytes)
{
	return factory<LayoutClient>(path, plan, row_bytes);
}

} // namespace mirvo::bench
