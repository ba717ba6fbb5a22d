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

// One connection being served.
struct FakeDaemon::Connection {
	// The session gets the address of script.delivery before a script is chosen; open() later
	// assigns into the same object, so the address stays valid.
	Connection(int fd, int wake_fd, const ScriptChooser &chooser)
		: choose(chooser), session(fd, wake_fd, &record, &script.delivery)
	{
	}
	// Refers to the copy held by the worker's lambda in accept_loop(), which outlives the
	// connection.
	const ScriptChooser &choose;
	SessionRecord record;
	SessionScript script;  // chosen when the open line arrives
	Session session;
	bool opened = false;
};

FakeDaemon::FakeDaemon(std::string socket_path)
	: path_(std::move(socket_path)), choose_([](const std::string &) { return SessionScript(); })
{
}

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
	// The copied length includes the terminating null. The unlink that follows removes a socket
	// file left at the path, which would make bind() fail with EADDRINUSE.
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
	// A listen_fd_ of -1 marks a daemon that is not running, so a second stop(), such as the
	// destructor's, does nothing.
	if (listen_fd_ < 0)
		return;
	// Set before any socket is shut down, so that end_session() can tell a stop from a client that
	// left.
	stopping_ = true;
	char byte = 0;
	(void)!::write(wake_pipe_[1], &byte, 1);
	// Once the acceptor has ended, no new session or worker can appear while the rest is taken
	// down.
	acceptor_.join();
	{
		// Shutting the sockets down wakes workers blocked in recv(). The lock keeps each listed
		// descriptor open meanwhile, as end_session() closes it under the same lock.
		std::lock_guard<std::mutex> lock(mutex_);
		for (const LiveSession &session : live_)
			::shutdown(session.fd, SHUT_RDWR);
	}
	// Joined without mutex_, which each worker still needs in end_session(); holding it here would
	// deadlock.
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
	choose_scripts([script = std::move(script)](const std::string &) { return script; });
}

void FakeDaemon::choose_scripts(ScriptChooser choose)
{
	// Affects connections accepted from now on; running sessions keep the copy their worker was
	// started with.
	std::lock_guard<std::mutex> lock(mutex_);
	choose_ = std::move(choose);
}

// An empty tag hangs up every live session. A session has no tag until its open line has been
// answered with a script, so a named tag passes it by before then.
void FakeDaemon::hang_up(const std::string &tag)
{
	std::lock_guard<std::mutex> lock(mutex_);
	for (LiveSession &session : live_)
		if (tag.empty() || session.tag == tag) {
			::shutdown(session.fd, SHUT_RDWR);
			// The worker sees only an ended recv(), as if the client had left; this mark lets
			// end_session() record who ended it.
			session.hung_up = true;
		}
}

bool FakeDaemon::wait_sessions(std::size_t count, std::chrono::milliseconds timeout)
{
	std::unique_lock<std::mutex> lock(mutex_);
	// Counts all sessions ended since construction, not since this call; false means the time ran
	// out first.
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
	// Includes sessions still running, which sessions() leaves out until they end.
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
		// Checked before accepting, so a stop wins over a connection that is waiting.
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
			take_ended_workers(&ended);
			// Started under the lock: the worker cannot put its id in finished_ before its thread
			// is in workers_, where take_ended_workers() looks for it.
			workers_.emplace_back([this, fd, choose = choose_] { serve(fd, choose); });
		}
		for (std::thread &worker : ended)
			worker.join();
	}
}

// The caller holds mutex_. Threads are only moved out here, so that the joining can happen after
// the lock is released.
void FakeDaemon::take_ended_workers(std::vector<std::thread> *ended)
{
	for (auto it = workers_.begin(); it != workers_.end();) {
		if (std::find(finished_.begin(), finished_.end(), it->get_id()) != finished_.end()) {
			ended->push_back(std::move(*it));
			it = workers_.erase(it);
		} else {
			++it;
		}
	}
	// Ids must not linger, as a later thread may get the id of a joined one and be taken for
	// ended.
	finished_.clear();
}

void FakeDaemon::serve(int fd, const ScriptChooser &choose)
{
	Connection connection(fd, wake_pipe_[0], choose);
	// False means that the script ended the session; true means that the client left or recv()
	// failed.
	const bool hung_up = !answer_commands(connection);
	if (hung_up)
		::shutdown(fd, SHUT_RDWR);
	end_session(connection, hung_up);
}

bool FakeDaemon::answer_commands(Connection &connection)
{
	std::string pending;  // received bytes not yet taken as a command
	char buffer[4096];
	for (;;) {
		ssize_t n = ::recv(connection.session.fd(), buffer, sizeof(buffer), 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return true;
		connection.record.received.append(buffer, static_cast<std::size_t>(n));
		pending.append(buffer, static_cast<std::size_t>(n));
		std::string::size_type end;
		// One recv() may hold part of a line or several: "PU" followed by "LL\nCLOSE\n" gives
		// PULL, then CLOSE.
		while ((end = pending.find('\n')) != std::string::npos) {
			const std::string line = pending.substr(0, end);
			pending.erase(0, end + 1);
			if (!answer(connection, line))
				return false;
		}
	}
}

bool FakeDaemon::answer(Connection &connection, const std::string &line)
{
	// The first line is taken as the open command whatever it says.
	if (!connection.opened)
		return open(connection, line);
	// The line feed was cut off by the caller, while the protocol's constants include it. The
	// script gets the pull's index from 0.
	if (line + '\n' == daemon::kPullCommand)
		return connection.script.pull(connection.session, connection.record.pulls++);
	// CLOSE is only noted; the session lasts until the client closes its end. Unknown lines are
	// ignored.
	if (line + '\n' == daemon::kCloseCommand)
		connection.record.closed_by_client = true;
	return true;
}

bool FakeDaemon::open(Connection &connection, const std::string &line)
{
	connection.opened = true;
	connection.script = connection.choose(line);
	if (!connection.script.tag.empty()) {
		std::lock_guard<std::mutex> lock(mutex_);
		for (LiveSession &session : live_)
			if (session.fd == connection.session.fd())
				session.tag = connection.script.tag;
	}
	return connection.script.open(connection.session, line);
}

void FakeDaemon::end_session(Connection &connection, bool hung_up)
{
	const int fd = connection.session.fd();
	{
		std::lock_guard<std::mutex> lock(mutex_);
		for (const LiveSession &session : live_)
			if (session.fd == fd && session.hung_up)
				hung_up = true;
	}
	connection.record.hung_up_by_daemon = hung_up;
	connection.record.daemon_stopped = !hung_up && stopping_;
	// Runs before the record is published and without mutex_, so wait_sessions() counts a session
	// only after its end hook has returned.
	if (connection.script.end)
		connection.script.end(connection.record);

	std::lock_guard<std::mutex> lock(mutex_);
	// The entry goes before the descriptor is closed, all under one lock: the system may reuse the
	// number at once, and hang_up() would then hit the wrong connection.
	live_.erase(std::find_if(live_.begin(), live_.end(),
	                         [fd](const LiveSession &session) { return session.fd == fd; }));
	::close(fd);
	records_.push_back(std::move(connection.record));
	finished_.push_back(std::this_thread::get_id());
	ended_.notify_all();
}

} // namespace mirvo::sim
