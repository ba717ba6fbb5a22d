// SPDX-License-Identifier: MIT
#include "sim/daemon/fake_daemon.h"

#include "peers/daemon_protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mirvo::sim {

bool send_bytes(int fd, const char *data, std::size_t length)
{
	while (length > 0) {
		ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		data += n;
		length -= static_cast<std::size_t>(n);
	}
	return true;
}

std::string ok_reply()
{
	std::string reply(daemon::kOpenReplyLength, '\0');
	reply.replace(0, sizeof(daemon::kOpenAccepted) - 1, daemon::kOpenAccepted);
	return reply;
}

std::string frame_message(uint32_t size, uint64_t timestamp, uint32_t width, uint32_t height,
                          const std::string &payload)
{
	daemon::frame_header header{};
	header.size = size;
	header.timestamp = timestamp;
	header.width = width;
	header.height = height;
	return std::string(reinterpret_cast<const char *>(&header), sizeof(header)) + payload;
}

FakeDaemon::FakeDaemon(std::string socket_path) : path_(std::move(socket_path)) {}

FakeDaemon::~FakeDaemon()
{
	stop();
}

bool FakeDaemon::start()
{
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	if (path_.size() >= sizeof(address.sun_path)) {
		errno = ENAMETOOLONG;
		return false;
	}
	std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
	::unlink(path_.c_str());

	listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (listen_fd_ < 0)
		return false;
	if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
	    ::listen(listen_fd_, 16) != 0 || ::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
		int saved = errno;
		::close(listen_fd_);
		listen_fd_ = -1;
		errno = saved;
		return false;
	}
	stopping_ = false;
	acceptor_ = std::thread([this] { accept_loop(); });
	return true;
}

void FakeDaemon::stop()
{
	if (listen_fd_ < 0)
		return;
	stopping_ = true;
	char byte = 0;
	(void)!::write(wake_pipe_[1], &byte, 1);
	acceptor_.join();
	{
		std::lock_guard<std::mutex> lock(mutex_);
		for (const LiveSession &session : live_)
			::shutdown(session.fd, SHUT_RDWR);
	}
	for (auto &worker : workers_)
		worker.join();
	workers_.clear();
	finished_.clear();
	::close(listen_fd_);
	::close(wake_pipe_[0]);
	::close(wake_pipe_[1]);
	listen_fd_ = -1;
	::unlink(path_.c_str());
}

void FakeDaemon::set_script(SessionScript script)
{
	std::lock_guard<std::mutex> lock(mutex_);
	script_ = std::move(script);
}

void FakeDaemon::hang_up(const std::string &tag)
{
	std::lock_guard<std::mutex> lock(mutex_);
	for (LiveSession &session : live_)
		if (tag.empty() || session.tag == tag) {
			::shutdown(session.fd, SHUT_RDWR);
			session.hung_up = true;
		}
}

bool FakeDaemon::wait_sessions(std::size_t count, std::chrono::milliseconds timeout)
{
	std::unique_lock<std::mutex> lock(mutex_);
	return ended_.wait_for(lock, timeout, [&] { return records_.size() >= count; });
}

std::vector<SessionRecord> FakeDaemon::sessions() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return records_;
}

std::size_t FakeDaemon::sessions_accepted() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return accepted_;
}

void FakeDaemon::accept_loop()
{
	while (!stopping_) {
		pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
		if (::poll(fds, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		if (fds[1].revents)
			return;
		int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
		if (fd < 0)
			continue;
		// Threads of sessions that have ended are joined as new ones come,
		// so that a long run of sessions does not keep a thread (and its
		// stack) for each of them.
		std::vector<std::thread> ended;
		{
			std::lock_guard<std::mutex> lock(mutex_);
			++accepted_;
			live_.push_back({fd, std::string()});
			for (auto it = workers_.begin(); it != workers_.end();) {
				if (std::find(finished_.begin(), finished_.end(), it->get_id()) !=
				    finished_.end()) {
					ended.push_back(std::move(*it));
					it = workers_.erase(it);
				} else {
					++it;
				}
			}
			finished_.clear();
			workers_.emplace_back([this, fd, script = script_] { serve(fd, script); });
		}
		for (std::thread &worker : ended)
			worker.join();
	}
}

bool FakeDaemon::stall(int fd, std::chrono::milliseconds length)
{
	using Clock = std::chrono::steady_clock;
	const Clock::time_point end = Clock::now() + length;
	for (;;) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
		if (left.count() <= 0)
			return true;
		// POLLRDHUP: the client has closed its end. Commands it sends in the
		// meantime wait in the socket.
		pollfd fds[2] = {{wake_pipe_[0], POLLIN, 0}, {fd, POLLRDHUP, 0}};
		int timeout = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
		int ready = ::poll(fds, 2, timeout);
		if (ready < 0 && errno != EINTR)
			return false;
		if (ready > 0 && (fds[0].revents || (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR))))
			return false;
	}
}

bool FakeDaemon::send_frame_bytes(int fd, const SessionScript &script, uint32_t frame,
                                  const char *data, std::size_t length)
{
	std::vector<Stall> stalls;
	for (const Stall &s : script.stalls)
		if (s.frame == frame && s.offset <= length)
			stalls.push_back(s);
	std::sort(stalls.begin(), stalls.end(),
	          [](const Stall &a, const Stall &b) { return a.offset < b.offset; });
	std::size_t sent = 0;
	for (const Stall &s : stalls) {
		if (!send_bytes(fd, data + sent, s.offset - sent) || !stall(fd, s.length))
			return false;
		sent = s.offset;
	}
	return send_bytes(fd, data + sent, length - sent);
}

void FakeDaemon::serve(int fd, SessionScript script)
{
	SessionRecord record;
	std::string pending;  // received bytes not yet taken as a command
	bool opened = false;
	bool hung_up = false;
	std::size_t frame_bytes_sent = 0;

	auto hang_up = [&] {
		::shutdown(fd, SHUT_RDWR);
		hung_up = true;
	};
	// A stall that ended because the client hung up: what it sent in the
	// meantime is still recorded.
	auto take_rest = [&] {
		char rest[4096];
		ssize_t n;
		while ((n = ::recv(fd, rest, sizeof(rest), MSG_DONTWAIT)) > 0)
			record.received.append(rest, static_cast<std::size_t>(n));
		if (record.received.find(daemon::kCloseCommand) != std::string::npos)
			record.closed_by_client = true;
	};

	char buffer[4096];
	while (!hung_up) {
		ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		record.received.append(buffer, static_cast<std::size_t>(n));
		pending.append(buffer, static_cast<std::size_t>(n));

		std::string::size_type end;
		while (!hung_up && (end = pending.find('\n')) != std::string::npos) {
			std::string line = pending.substr(0, end);
			pending.erase(0, end + 1);
			if (!opened) {
				opened = true;
				if (script.on_open)
					script.on_open(line, &script);
				if (!script.tag.empty()) {
					std::lock_guard<std::mutex> lock(mutex_);
					for (LiveSession &session : live_)
						if (session.fd == fd)
							session.tag = script.tag;
				}
				if (!stall(fd, script.open_reply_delay)) {
					take_rest();
					hang_up();
				} else if (!send_bytes(fd, script.open_reply.data(), script.open_reply.size()) ||
				           script.hang_up_after_reply) {
					hang_up();
				}
			} else if (line + '\n' == daemon::kPullCommand) {
				std::string built;
				const std::string *message = &built;
				if (script.prebuilt && !script.prebuilt->empty())
					message = &(*script.prebuilt)[record.pulls % script.prebuilt->size()];
				else if (script.frame)
					built = script.frame(record.pulls);
				else
					built = frame_message(16, record.pulls, 16, 1,
					                      std::string(16, char(record.pulls)));
				const uint32_t sequence = record.pulls++;
				if (script.deliver) {
					if (!script.deliver(fd, *message, sequence))
						hang_up();
					continue;
				}
				std::size_t allowed = script.hang_up_after_frame_bytes - frame_bytes_sent;
				std::size_t length = std::min(message->size(), allowed);
				if (!send_frame_bytes(fd, script, sequence, message->data(), length)) {
					take_rest();
					hang_up();
				} else if (length < message->size()) {
					hang_up();
				}
				frame_bytes_sent += length;
				if (frame_bytes_sent >= script.hang_up_after_frame_bytes)
					hang_up();
			} else if (line + '\n' == daemon::kCloseCommand) {
				record.closed_by_client = true;
			}
		}
	}

	{
		std::lock_guard<std::mutex> lock(mutex_);
		for (const LiveSession &session : live_)
			if (session.fd == fd && session.hung_up)
				hung_up = true;
	}
	record.hung_up_by_daemon = hung_up;
	record.daemon_stopped = !hung_up && stopping_;
	if (script.on_end)
		script.on_end(record);

	std::lock_guard<std::mutex> lock(mutex_);
	live_.erase(std::find_if(live_.begin(), live_.end(),
	                         [fd](const LiveSession &session) { return session.fd == fd; }));
	::close(fd);
	records_.push_back(std::move(record));
	finished_.push_back(std::this_thread::get_id());
	ended_.notify_all();
}

} // namespace mirvo::sim
