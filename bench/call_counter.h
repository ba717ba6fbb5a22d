#pragma once

// Counts the socket calls this process makes: the program defines send(),
// recv(), sendmsg() and recvmsg() and forwards them to the C library. Calls
// the C library makes inside itself (malloc's mmap, say) are not seen.

namespace mirvo::bench {

void reset_socket_calls();
unsigned long socket_calls();

} // namespace mirvo::bench
