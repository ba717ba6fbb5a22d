// SPDX-License-Identifier: MIT
#include "sim/simulator/fault_engine.h"

#include "sim/control/control_protocol.h"
#include "sim/daemon/fake_daemon.h"
#include "sim/simulator/log.h"
#include "sim/simulator/text.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mirvo::sim {
namespace {

// Control connections served at once; idle ones are closed after
// control::kIdleLimit, so that they cannot keep every place taken.
constexpr std::size_t kMaxClients = 16;
// The longest the engine's thread sleeps, so that a clock step is caught.
constexpr int kLongestPollMs = 1000;

// The action is not compared: clearing a target reaches its faults of whatever action. The daemon
// and the bus carry no name or number, so an equal kind of target is enough.
bool same_target(const FaultEntry &a, const FaultEntry &b)
{
	if (a.target != b.target)
		return false;
	switch (a.target) {
	case FaultTarget::kStream:
		return a.stream == b.stream;
	case FaultTarget::kService:
		return a.service == b.service;
	case FaultTarget::kChannel:
		return a.channel == b.channel;
	default:
		return true;
	}
}

std::string refusal(const std::string &why)
{
	return control::kRefused + why;
}

// Answers a control connection has not read yet that are kept for it; one
// whose answers pile up beyond this reads none of them and is closed.
constexpr std::size_t kMaxUnread = 16 * 1024;

// A control connection. Its answers are sent without waiting: what its
// socket does not take at once waits in `unread` until it can be sent.
struct ControlClient {
	int fd;
	std::string pending;  // received, not yet a whole command
	std::string unread;   // answered, not yet taken by its socket
	std::chrono::steady_clock::time_point idle_until;
};

// Sends what `client` has waiting, as far as its socket takes it now; false
// when the connection is gone.
bool flush(ControlClient &client)
{
	while (!client.unread.empty()) {
		const ssize_t n = ::send(client.fd, client.unread.data(), client.unread.size(),
		                         MSG_DONTWAIT | MSG_NOSIGNAL);
		if (n > 0)
			client.unread.erase(0, static_cast<std::size_t>(n));
		else if (n < 0 && errno == EINTR)
			continue;
		else
			return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
	}
	return true;
}

// Queues an answer on a control connection, as a line, and sends what fits.
// Answers echo the command's words: control characters and bytes that are
// not UTF-8 go out as \xNN, so that no terminal that shows them obeys them.
bool send_line(ControlClient &client, const std::string &answer)
{
	client.unread += escaped(answer) + control::kEndOfLine;
	return flush(client);
}

} // namespace

FaultEngine::FaultEngine(const Camera &camera, Log *log) : camera_(camera), log_(log)
{
	for (const FaultEntry &entry : camera_.faults) {
		Instance instance;
		instance.entry = entry;
		faults_.push_back(std::move(instance));
	}
}

// The thread is joined before the board is unmapped, because run() writes to the board through
// advance() and command().
FaultEngine::~FaultEngine()
{
	stop();
	if (board_)
		munmap(board_, sizeof(CameraBoard));
}

// Comes before start(), which uses the control path set here. On failure board_ is not set, and
// write_board() and end() then leave the board alone.
bool FaultEngine::prepare(const std::string &folder, std::string *error)
{
	board_path_ = folder + "/camera-faults";
	control_path_ = folder + "/" + control::kSocketName;
	// O_EXCL makes an existing file an error, so the mapping below begins as zeros and not with an
	// earlier run's faults.
	int fd = ::open(board_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	if (fd < 0 || ftruncate(fd, sizeof(CameraBoard)) != 0) {
		*error = "cannot make " + board_path_ + ": " + std::strerror(errno);
		if (fd >= 0)
			::close(fd);
		return false;
	}
	// The mapping outlives the descriptor, which is closed at once. MAP_SHARED lets another
	// process that maps the file see what is written here.
	void *mapped = mmap(nullptr, sizeof(CameraBoard), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	::close(fd);
	if (mapped == MAP_FAILED) {
		*error = "cannot map " + board_path_ + ": " + std::strerror(errno);
		return false;
	}
	// A fresh file reads as zeros, which the atomics take as their value.
	board_ = static_cast<CameraBoard *>(mapped);
	board_->channels = kBoardChannels;
	board_->epoch_ms = monotonic_ms();
	for (BoardChannel &channel : board_->channel) {
		board_clear(channel.not_ready);
		board_clear(channel.fail);
	}
	// The magic is written last, so a reader that checks it first finds the channel count, the
	// epoch and the cleared faults in place.
	board_->magic = kBoardMagic;
	return true;
}

// Runs on the caller's thread up to its last step, so faults due at once have reached the platform
// on return. After a failure there is no thread, and stop() does nothing.
bool FaultEngine::start(FaultPlatform *platform, std::string *error)
{
	platform_ = platform;
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	// The terminating zero has to fit too: with Linux's 108 bytes of sun_path, the longest path is
	// 107 characters.
	if (control_path_.size() >= sizeof(address.sun_path)) {
		*error = "the control socket's path is too long: " + control_path_;
		return false;
	}
	std::memcpy(address.sun_path, control_path_.c_str(), control_path_.size() + 1);
	listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	// Both ends of the wake pipe are non-blocking: run() drains it until a read fails, and wake()
	// must not hang on a full pipe while mutex_ is held.
	if (listen_fd_ < 0 ||
	    ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
	    ::listen(listen_fd_, 8) != 0 || ::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
		*error = "cannot listen at " + control_path_ + ": " + std::strerror(errno);
		if (listen_fd_ >= 0)
			::close(listen_fd_);
		listen_fd_ = -1;
		return false;
	}

	// Faults that start at once are in force before the command starts.
	{
		std::lock_guard<std::mutex> lock(mutex_);
		epoch_ = Clock::now();
		for (Instance &instance : faults_) {
			// Set for each fault, but advance() and next_deadline() ignore it for one that starts
			// after a number of frames.
			instance.starts = epoch_ + instance.entry.start_after;
			// The driver stand-in counts the channel's images itself.
			if (instance.entry.target == FaultTarget::kChannel && instance.entry.start_frames)
				write_board(instance, false);
		}
		advance(epoch_);
	}
	// Called outside the block above because reconcile() takes mutex_ itself, and a std::mutex
	// cannot be locked twice by one thread.
	reconcile();
	thread_ = std::thread([this] { run(); });
	return true;
}

// A second call, or one after a failed start(), finds no thread to join and returns.
void FaultEngine::stop()
{
	if (!thread_.joinable())
		return;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		stopping_ = true;
	}
	// Without this the thread could stay in poll() for up to kLongestPollMs before it sees
	// stopping_. The lock is released before the join, since run() needs it to read the flag.
	wake();
	thread_.join();
	::close(listen_fd_);
	::close(wake_pipe_[0]);
	::close(wake_pipe_[1]);
	listen_fd_ = -1;
	::unlink(control_path_.c_str());
}

// The byte's value has no meaning. A write that fails because the pipe is full can be ignored:
// what is already in it wakes the thread.
void FaultEngine::wake()
{
	char byte = 0;
	(void)!::write(wake_pipe_[1], &byte, 1);
}

// A daemon fault reaches the sessions of each stream, a stream fault those of its own. Faults on a
// service, the bus or a channel reach none.
bool FaultEngine::hits_stream(const FaultEntry &entry, const std::string &stream) const
{
	return entry.target == FaultTarget::kDaemon ||
	       (entry.target == FaultTarget::kStream && entry.stream == stream);
}

// Compares the end time as well as the state, because the state changes only when advance() or a
// clear command gets to it. A fault is thus over on time even if the engine's thread is late.
bool FaultEngine::in_force(const Instance &instance, FaultAction action, const std::string &stream,
                           Clock::time_point now) const
{
	return instance.state == State::kActive && instance.entry.action == action &&
	       now < instance.ends && hits_stream(instance.entry, stream);
}

bool FaultEngine::check(const FaultEntry &entry, std::string *error) const
{
	if (entry.target == FaultTarget::kStream) {
		std::string names;
		for (const StreamEntry &stream : camera_.streams) {
			if (stream.name == entry.stream)
				return true;
			names += (names.empty() ? "" : ", ") + stream.name;
		}
		*error = "no stream " + entry.stream + " in the camera (" +
		         (names.empty() ? std::string("it has none") : "its streams are " + names) + ")";
		return false;
	}
	if (entry.target == FaultTarget::kChannel) {
		bool described = false;
		for (const ChannelEntry &channel : camera_.channels)
			described = described || channel.number == entry.channel;
		if (!described || entry.channel > kBoardChannels) {
			*error = "no channel " + std::to_string(entry.channel) + " in the camera";
			return false;
		}
	}
	return true;
}

// Needs start_frames when start_now is false. A channel has one slot for not-ready and one for the
// other action, so a newer fault replaces an older one in the same slot.
void FaultEngine::write_board(const Instance &instance, bool start_now)
{
	if (!board_)
		return;
	BoardChannel &channel = board_->channel[instance.entry.channel - 1];
	BoardFault &fault =
		instance.entry.action == FaultAction::kNotReady ? channel.not_ready : channel.fail;
	// Cleared before the fields change and started last, so that the old fault is not in force
	// with half of the new one's values.
	board_clear(fault);
	fault.code = static_cast<uint32_t>(instance.entry.command);
	// -1 stands for a fault with no set length.
	fault.lasts_ms = instance.entry.lasts ? static_cast<int32_t>(instance.entry.lasts->count()) : -1;
	if (start_now)
		board_start(*board_, fault);
	else
		fault.start_after_images = static_cast<int32_t>(*instance.entry.start_frames);
}

void FaultEngine::activate(Instance &instance, Clock::time_point now, uint64_t session)
{
	const FaultEntry &entry = instance.entry;
	instance.state = State::kActive;
	instance.ends = entry.lasts ? now + *entry.lasts : Clock::time_point::max();
	if (log_)
		log_->detail("fault " + entry.name + " starts: " + describe_fault(entry));
	switch (entry.action) {
	case FaultAction::kHangUp:
		for (const auto &[id, stream] : sessions_)
			if (hits_stream(entry, stream) && entry.mid_frame)
				cut_next_.insert(id);
		if (!entry.mid_frame) {
			hang_ups_.push_back(entry.target == FaultTarget::kStream ? entry.stream : "");
			// The session about to send a frame goes now, not when the
			// engine's thread gets to it.
			auto current = sessions_.find(session);
			if (current != sessions_.end() && hits_stream(entry, current->second))
				hang_next_.insert(session);
		}
		break;
	case FaultAction::kLeave:
		// A stream that is gone is served to nobody.
		if (entry.target == FaultTarget::kStream)
			hang_ups_.push_back(entry.stream);
		break;
	case FaultAction::kNotReady:
	case FaultAction::kFail:
		write_board(instance, true);
		break;
	default:
		break;
	}
	// A fault that lasts nothing (a hang-up) is done once its sessions
	// are marked.
	const FaultKind *kind = fault_kind(entry);
	if (kind && kind->lasts == Lasts::kNothing)
		instance.state = State::kEnded;
	wake();
}

// Called with mutex_ held. Also serves a channel fault still waiting for its images: clearing its
// slot on the board keeps it from starting.
void FaultEngine::end(Instance &instance)
{
	instance.state = State::kEnded;
	if (log_)
		log_->detail("fault " + instance.entry.name + " ends");
	if (instance.entry.target == FaultTarget::kChannel && board_) {
		BoardChannel &channel = board_->channel[instance.entry.channel - 1];
		board_clear(instance.entry.action == FaultAction::kNotReady ? channel.not_ready
		                                                           : channel.fail);
	}
	wake();
}

// Called with mutex_ held. The length counts from the real start: a fault due at 1 s and lasting 2
// s that is noticed at 1.1 s ends at 3.1 s. The second test also sees a fault activated just above
// it.
void FaultEngine::advance(Clock::time_point now)
{
	for (Instance &instance : faults_) {
		if (instance.state == State::kPending && !instance.entry.start_frames &&
		    instance.starts <= now)
			activate(instance, now, 0);
		if (instance.state == State::kActive && instance.ends <= now)
			end(instance);
	}
}

// The largest time point means nothing is timed. Faults waiting for frames are left out, since
// next_frame() starts them and activate() wakes the thread.
FaultEngine::Clock::time_point FaultEngine::next_deadline() const
{
	Clock::time_point next = Clock::time_point::max();
	for (const Instance &instance : faults_) {
		if (instance.state == State::kPending && !instance.entry.start_frames)
			next = std::min(next, instance.starts);
		if (instance.state == State::kActive)
			next = std::min(next, instance.ends);
	}
	return next;
}

void FaultEngine::reconcile()
{
	bool daemon_running = true, bus_running = true;
	ServiceState services[3];
	std::vector<std::string> hang_ups;
	std::set<std::string> streams_gone;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		const Clock::time_point now = Clock::now();
		for (const Instance &instance : faults_) {
			const FaultEntry &entry = instance.entry;
			if (instance.state != State::kActive || now >= instance.ends)
				continue;
			if (entry.action == FaultAction::kRestart)
				(entry.target == FaultTarget::kBus ? bus_running : daemon_running) = false;
			if (entry.action == FaultAction::kLeave && entry.target == FaultTarget::kStream) {
				streams_gone.insert(entry.stream);
				continue;
			}
			ServiceState &service = services[static_cast<int>(entry.service)];
			if (entry.action == FaultAction::kLeave)
				service.present = false;
			if (entry.action == FaultAction::kError)
				service.error = entry.error_name;
			if (entry.action == FaultAction::kStall && entry.target == FaultTarget::kService)
				service.stalled = true;
		}
		hang_ups.swap(hang_ups_);
	}
	if (!bus_running && bus_running_)
		platform_->set_bus_running(false);
	if (daemon_running != daemon_running_)
		platform_->set_daemon_running(daemon_running);
	daemon_running_ = daemon_running;
	for (const std::string &stream : hang_ups)
		platform_->hang_up(stream);
	for (int i = 0; i < 3; ++i)
		if (services[i] != services_[i])
			platform_->set_service(static_cast<BusService>(i), services[i].present,
			                       services[i].error, services[i].stalled);
	std::copy(std::begin(services), std::end(services), services_);
	for (const StreamEntry &stream : camera_.streams)
		if (streams_gone.count(stream.name) != streams_gone_.count(stream.name))
			platform_->set_stream_listed(stream.name, !streams_gone.count(stream.name));
	streams_gone_.swap(streams_gone);
	if (bus_running && !bus_running_)
		platform_->set_bus_running(true);
	bus_running_ = bus_running;
}

std::string FaultEngine::command(const std::string &line)
{
	// The words end at a NUL byte: the command would be cut short there.
	if (line.find('\0') != std::string::npos)
		return refusal("a NUL byte (\\x00) in the command: \"" + escaped(line) + "\"");
	// A carriage return before the line feed is white space.
	std::vector<std::string> words = split_words(line, " \t\r");
	if (words.empty())
		return refusal("an empty command");
	std::lock_guard<std::mutex> lock(mutex_);
	if (words.back() == control::kClear) {
		FaultEntry target;
		std::string error;
		words.pop_back();
		if (!words.empty() && !parse_fault_target(words, &target, &error))
			return refusal(error);
		int cleared = 0;
		for (Instance &instance : faults_) {
			bool chosen = words.empty() || same_target(instance.entry, target);
			// A channel fault that waits for images is the driver's to start.
			bool waiting_driver = instance.state == State::kPending &&
			                      instance.entry.target == FaultTarget::kChannel &&
			                      instance.entry.start_frames;
			if (!chosen || (instance.state != State::kActive && !waiting_driver))
				continue;
			end(instance);
			++cleared;
		}
		return control::kTaken + std::to_string(cleared) + (cleared == 1 ? " fault" : " faults") +
		       " cleared";
	}
	FaultEntry entry;
	std::string error;
	if (!parse_fault_command(words, &entry, &error)) {
		// "stream stall 1s": the word after "stream" is no stream of the
		// camera, which is the first thing wrong, not the action after it.
		std::string unknown;
		if (entry.target == FaultTarget::kStream && !check(entry, &unknown))
			error = unknown;
		return refusal(error);
	}
	if (!check(entry, &error))
		return refusal(error);
	Instance instance;
	instance.entry = entry;
	faults_.push_back(std::move(instance));
	activate(faults_.back(), Clock::now(), 0);
	return control::kTaken + describe_fault(entry);
}

void FaultEngine::run()
{
	std::vector<ControlClient> clients;
	// Closes a connection, with a last line for it if its socket takes it.
	auto close_with = [](ControlClient &client, const std::string &why) {
		if (!why.empty() && client.unread.size() < kMaxUnread)
			send_line(client, refusal(why));
		::close(client.fd);
		client.fd = -1;
	};
	for (;;) {
		Clock::time_point deadline;
		{
			std::lock_guard<std::mutex> lock(mutex_);
			if (stopping_)
				break;
			advance(Clock::now());
			deadline = next_deadline();
		}
		reconcile();

		int timeout = kLongestPollMs;
		if (deadline != Clock::time_point::max()) {
			auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count() + 1;
			timeout = static_cast<int>(std::clamp<int64_t>(left, 0, kLongestPollMs));
		}
		// With every place taken, a new connection waits in the listen
		// queue for one that ends or idles out, and then gets its answer.
		const short accepting = clients.size() < kMaxClients ? POLLIN : 0;
		std::vector<pollfd> fds = {{wake_pipe_[0], POLLIN, 0}, {listen_fd_, accepting, 0}};
		for (const ControlClient &client : clients)
			fds.push_back({client.fd, static_cast<short>(client.unread.empty() ? POLLIN : POLLIN | POLLOUT), 0});
		if (::poll(fds.data(), fds.size(), timeout) < 0)
			continue;
		if (fds[0].revents) {
			char drain[64];
			while (::read(wake_pipe_[0], drain, sizeof(drain)) > 0) {
			}
		}
		if (fds[1].revents & POLLIN) {
			int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
			if (fd >= 0 && clients.size() < kMaxClients)
				clients.push_back({fd, std::string(), std::string(), Clock::now() + control::kIdleLimit});
			else if (fd >= 0)
				::close(fd);
		}
		// A client accepted just now was not polled: it waits for the next round.
		const std::size_t polled = fds.size() - 2;
		for (std::size_t i = 0; i < polled; ++i) {
			if (!fds[2 + i].revents)
				continue;
			ControlClient &client = clients[i];
			bool done = !flush(client);
			if (!done && (fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR))) {
				char buffer[512];
				ssize_t n = ::recv(client.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
				done = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
				if (n > 0)
					client.pending.append(buffer, static_cast<std::size_t>(n));
			}
			std::size_t end;
			while (!done && (end = client.pending.find(control::kEndOfLine)) != std::string::npos) {
				std::string reply = command(client.pending.substr(0, end));
				client.pending.erase(0, end + 1);
				// The reply goes once the platform has changed, so that a
				// script's next step finds the fault in force.
				reconcile();
				done = !send_line(client, reply);
				client.idle_until = Clock::now() + control::kIdleLimit;
				if (!done && client.unread.size() > kMaxUnread) {
					// Its answers would pile up without end, and waiting
					// for it to read them would hold up everything else.
					if (log_)
						log_->say("control: closed a connection that reads none of its answers");
					close_with(client, "");
					break;
				}
			}
			if (client.fd < 0)
				continue;
			if (!done && client.pending.size() > control::kMaxCommand) {
				close_with(client, "a command longer than " + std::to_string(control::kMaxCommand) +
				                       " bytes");
				continue;
			}
			if (done)
				close_with(client, "");
		}
		const Clock::time_point now = Clock::now();
		for (ControlClient &client : clients) {
			if (client.fd < 0 || now < client.idle_until)
				continue;
			close_with(client, "no complete command within " +
			                       std::to_string(control::kIdleLimit.count()) + " s");
		}
		clients.erase(std::remove_if(clients.begin(), clients.end(),
		                             [](const ControlClient &client) { return client.fd < 0; }),
		              clients.end());
	}
	for (const ControlClient &client : clients)
		::close(client.fd);
}

uint64_t FaultEngine::open_session(const std::string &stream)
{
	std::lock_guard<std::mutex> lock(mutex_);
	const Clock::time_point now = Clock::now();
	for (const Instance &instance : faults_)
		if (in_force(instance, FaultAction::kRefuse, stream, now) ||
		    in_force(instance, FaultAction::kLeave, stream, now) ||
		    (instance.entry.target == FaultTarget::kDaemon &&
		     in_force(instance, FaultAction::kRestart, stream, now)))
			return 0;
	uint64_t id = next_session_++;
	sessions_[id] = stream;
	return id;
}

// The marks go too, since next_frame() will not be called again to take them.
void FaultEngine::close_session(uint64_t session)
{
	std::lock_guard<std::mutex> lock(mutex_);
	sessions_.erase(session);
	cut_next_.erase(session);
	hang_next_.erase(session);
}

// To be called once for each frame, before it is sent, with a session that is open: each call
// counts a frame and uses up the session's marks.
FramePlan FaultEngine::next_frame(uint64_t session)
{
	std::lock_guard<std::mutex> lock(mutex_);
	const Clock::time_point now = Clock::now();
	const std::string stream = sessions_[session];
	// The count is of frames before this one, over all sessions of the stream. With start=30
	// frames, the first 30 see 0 to 29 and pass; the 31st sees 30 and starts the fault before it
	// is sent.
	const uint64_t sent_of_stream = frames_[stream]++;
	const uint64_t sent = all_frames_++;
	for (Instance &instance : faults_) {
		const FaultEntry &entry = instance.entry;
		if (instance.state != State::kPending || !entry.start_frames ||
		    entry.target == FaultTarget::kChannel)
			continue;
		if (entry.target == FaultTarget::kStream && entry.stream != stream)
			continue;
		uint64_t count = entry.target == FaultTarget::kStream ? sent_of_stream : sent;
		if (count >= *entry.start_frames)
			activate(instance, now, session);
	}

	FramePlan plan;
	// Read after the loop above, so that a hang-up or cut started by this very frame applies to
	// it. Erasing the mark limits it to one frame.
	plan.cut = cut_next_.erase(session) > 0;
	plan.hang_up = hang_next_.erase(session) > 0;
	for (const Instance &instance : faults_) {
		if (instance.entry.target == FaultTarget::kDaemon &&
		    in_force(instance, FaultAction::kRestart, stream, now))
			plan.hang_up = true;
		if (in_force(instance, FaultAction::kStall, stream, now))
			plan.stall = true;
		// Of several slow faults the longest delay counts; of several in pieces, the last in the
		// list.
		if (in_force(instance, FaultAction::kSlow, stream, now))
			plan.delay = std::max(plan.delay, instance.entry.delay);
		if (in_force(instance, FaultAction::kPieces, stream, now)) {
			plan.pieces = instance.entry.pieces;
			plan.pause = instance.entry.delay;
		}
	}
	return plan;
}

// Lets a sender held by a stall ask whether it still lasts, without counting a frame. It turns
// false when the fault runs out or is cleared, and also once the session is closed, so that the
// wait can end.
bool FaultEngine::stalled(uint64_t session)
{
	std::lock_guard<std::mutex> lock(mutex_);
	const Clock::time_point now = Clock::now();
	auto found = sessions_.find(session);
	if (found == sessions_.end())
		return false;
	for (const Instance &instance : faults_)
		if (in_force(instance, FaultAction::kStall, found->second, now))
			return true;
	return false;
}

bool FaultEngine::stream_present(const std::string &stream)
{
	std::lock_guard<std::mutex> lock(mutex_);
	const Clock::time_point now = Clock::now();
	for (const Instance &instance : faults_)
		if (instance.entry.target == FaultTarget::kStream &&
		    in_force(instance, FaultAction::kLeave, stream, now))
			return false;
	return true;
}

} // namespace mirvo::sim
