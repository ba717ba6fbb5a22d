// SPDX-License-Identifier: MIT
// The exact-length I/O routines on socket pairs: short peers, signals, short
// transfers by the kernel, and failed calls.
#include "tests/support/io_shaping.h"
#include "mirvo.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace mirvo::test {
namespace {

class SafeIo : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0); }
	void TearDown() override
	{
		watch_fd(-1);
		for (int fd : pair_)
			if (fd >= 0)
				close(fd);
	}
	void hang_up_peer()
	{
		close(pair_[1]);
		pair_[1] = -1;
	}

	int pair_[2] = {-1, -1};
};

// A peer that sends 10 of 24 bytes and closes yields 10: a short count means
// the peer went away, never an error.
TEST_F(SafeIo, ShortPeerYieldsWhatArrived)
{
	ASSERT_EQ(write(pair_[1], "0123456789", 10), 10);
	hang_up_peer();
	char buffer[24];
	EXPECT_EQ(safe_recv(pair_[0], buffer, sizeof(buffer), MSG_WAITALL), 10);
	EXPECT_EQ(std::memcmp(buffer, "0123456789", 10), 0);
}

TEST_F(SafeIo, ShortFileYieldsWhatArrived)
{
	ASSERT_EQ(write(pair_[1], "0123456789", 10), 10);
	hang_up_peer();
	char buffer[24];
	EXPECT_EQ(safe_read(pair_[0], buffer, sizeof(buffer)), 10);
}

std::atomic<int> g_signals{0};
void count_signal(int)
{
	++g_signals;
}

// A receive interrupted before any data arrived is repeated; the caller sees
// only the final count.
TEST_F(SafeIo, InterruptedReceiveIsRepeated)
{
	struct sigaction action {};
	action.sa_handler = count_signal;  // no SA_RESTART: the call fails with EINTR
	struct sigaction saved;
	ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
	g_signals = 0;

	pthread_t reader = pthread_self();
	int peer = pair_[1];
	std::thread writer([reader, peer] {
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		pthread_kill(reader, SIGUSR1);
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		(void)!write(peer, "abcdefgh", 8);
	});
	char buffer[8];
	int received = safe_recv(pair_[0], buffer, sizeof(buffer), 0);
	writer.join();
	sigaction(SIGUSR1, &saved, nullptr);

	EXPECT_EQ(received, 8);
	EXPECT_EQ(g_signals.load(), 1);
	EXPECT_EQ(std::memcmp(buffer, "abcdefgh", 8), 0);
}

// When the kernel takes or gives fewer bytes than asked, the next call goes
// on where the last one stopped, so the bytes stay in order.
TEST_F(SafeIo, ShortTransfersContinueInOrder)
{
	std::string message;
	for (int i = 0; i < 100; ++i)
		message += char('A' + i % 26);

	watch_fd(pair_[0], 7);
	EXPECT_EQ(safe_send(pair_[0], message.data(), message.size(), MSG_NOSIGNAL), 100);
	EXPECT_EQ(watched_counts().sends, 15u);  // 14 x 7 + 2
	std::string received(100, '\0');
	ASSERT_EQ(recv(pair_[1], &received[0], 100, MSG_WAITALL), 100);
	EXPECT_EQ(received, message);

	ASSERT_EQ(send(pair_[1], message.data(), message.size(), 0), 100);
	watch_fd(pair_[0], 7);
	std::string back(100, '\0');
	EXPECT_EQ(safe_recv(pair_[0], &back[0], back.size(), 0), 100);
	EXPECT_EQ(watched_counts().recvs, 15u);
	EXPECT_EQ(back, message);
}

// A length of 0 still makes one call, so a bad descriptor shows.
TEST_F(SafeIo, ZeroLengthMakesOneCall)
{
	watch_fd(pair_[0]);
	char byte;
	EXPECT_EQ(safe_send(pair_[0], &byte, 0, 0), 0);
	EXPECT_EQ(watched_counts().sends, 1u);
	EXPECT_EQ(safe_recv(-1, &byte, 0, 0), -EBADF);
}

TEST_F(SafeIo, FailedCallGivesNegatedErrno)
{
	char buffer[4] = {};
	EXPECT_EQ(safe_recv(-1, buffer, sizeof(buffer), 0), -EBADF);
	EXPECT_EQ(safe_read(-1, buffer, sizeof(buffer)), -EBADF);
	EXPECT_EQ(safe_send(-1, buffer, sizeof(buffer), 0), -EBADF);

	// A peer that is gone: the send fails instead of succeeding short.
	hang_up_peer();
	EXPECT_EQ(safe_send(pair_[0], buffer, sizeof(buffer), MSG_NOSIGNAL), -EPIPE);
}

} // namespace
} // namespace mirvo::test
