/* SPDX-License-Identifier: MIT */
#pragma once

// Counts the socket calls and readiness waits this process makes: the
// program defines send(), recv(), sendmsg(), recvmsg(), poll(), ppoll() and
// setsockopt() and forwards them to the C library. Calls the C library makes inside itself
// (malloc's mmap, say) are not seen. ioctl() on camera nodes belongs to the
// camera driver stand-in, which keeps its own records of them.

namespace mirvo::bench {

void reset_system_calls();
unsigned long system_calls();

} // namespace mirvo::bench
