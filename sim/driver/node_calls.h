/* SPDX-License-Identifier: MIT */
#pragma once

// What the interposed calls (sim/interpose/driver_calls.cpp) ask of the
// camera driver stand-in. Each answers whether the call is the stand-in's: a
// camera node's path, one of its descriptors or one of its mappings. When it
// is not, the interposer passes the call on to the C library unchanged.
//
// None of them throws or allocates, and one that concerns no camera node
// takes no lock. A call made while this thread holds the lock already is
// never the stand-in's.

#include <cstddef>
#include <cstdint>

#pragma GCC visibility push(hidden)

namespace mirvo::sim {

// open(): true for a camera node's path, with its descriptor, or -1 and
// errno set, in *fd.
bool node_open(const char *path, int flags, int *fd);

// ioctl() on a camera node: true with the command's result in *result (-1
// and errno set on failure).
bool node_ioctl(int fd, unsigned long code, uintptr_t argument, int *result);

// mmap() of a camera node: true with the mapping, or MAP_FAILED and errno
// set, in *mapped.
bool node_mmap(void *address, std::size_t length, int prot, int flags, int fd, int64_t offset,
               void **mapped);

// Before munmap(): forgets a mapping of the stand-in's, which the caller
// then unmaps. True for one, with whether its unmapping is to fail on
// purpose in *fails.
bool node_unmap(void *address, std::size_t length, bool *fails);

// Before close(): ends an open node's stream object and frees its buffers;
// the caller then closes the descriptor. True for a node, with whether its
// closing is to fail on purpose in *fails.
bool node_close(int fd, bool *fails);

} // namespace mirvo::sim

#pragma GCC visibility pop
