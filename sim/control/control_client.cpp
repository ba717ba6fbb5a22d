// SPDX-License-Identifier: MIT
#include "sim/control/control_client.h"

#include "sim/control/control_protocol.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirvo::sim::control {
namespace {

bool starts_with(const std::string &text, const char *prefix)
{
	return text.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

int connect_to(const std::string &path)
{
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	// The path must be shorter than the array, so that the zeroed address keeps a terminating
	// null: where sun_path has 108 bytes, 107 fit and 108 do not.
	if (path.size() >= sizeof(address.sun_path)) {
		errno = ENAMETOOLONG;
		return -1;
	}
	path.copy(address.sun_path, path.size());
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
		// close() may overwrite errno, and send_command() reports the value connect() left.
		int error = errno;
		close(fd);
		errno = error;
		return -1;
	}
	return fd;
}

Answer send_command(const std::string &path, const std::string &command)
{
	Answer answer;
	int fd = connect_to(path);
	if (fd < 0) {
		answer.error = errno;
		answer.outcome = answer.error == ENAMETOOLONG ? Answer::kBadPath : Answer::kUnreachable;
		return answer;
	}
	const std::string line = command + kEndOfLine;
	std::string reply;
	// MSG_NOSIGNAL turns a peer that has gone into a failed send instead of a SIGPIPE. A failed or
	// short send skips the reading, so the outcome stays kNoAnswer.
	bool sent = send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
	char buffer[512];
	ssize_t n;
	// The answer may arrive in pieces, so reading goes on until a line feed, the end of the
	// connection or an error. No time limit applies.
	while (sent && reply.find(kEndOfLine) == std::string::npos &&
	       (n = recv(fd, buffer, sizeof(buffer), 0)) > 0)
		reply.append(buffer, static_cast<std::size_t>(n));
	close(fd);
	std::size_t end = reply.find(kEndOfLine);
	if (end == std::string::npos)
		return answer;
	// Drops the line feed and anything after it: "ok: done\n" becomes kTaken with the text "done".
	reply.resize(end);
	if (starts_with(reply, kTaken)) {
		answer.outcome = Answer::kTaken;
		answer.text = reply.substr(std::strlen(kTaken));
	} else {
		// Whatever is not taken is refused; its text as it came when it
		// is not a refusal by the book.
		answer.outcome = Answer::kRefused;
		answer.text = starts_with(reply, kRefused) ? reply.substr(std::strlen(kRefused)) : reply;
	}
	return answer;
}

} // namespace mirvo::sim::control
