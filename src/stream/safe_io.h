/* SPDX-License-Identifier: MIT */
#pragma once

#include <cstddef>

namespace mirvo::stream {

// Exact-length transfers: each repeats its system call over short counts and
// EINTR until `length` bytes have moved or the peer closed (a call returned 0).
// Result: the bytes moved, or the negated errno of a call that failed.
int safe_recv(int fd, void *buffer, std::size_t length, int flags) noexcept;
int safe_read(int fd, void *buffer, std::size_t length) noexcept;
int safe_send(int fd, const void *buffer, std::size_t length, int flags) noexcept;

} // namespace mirvo::stream
