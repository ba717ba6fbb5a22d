/* SPDX-License-Identifier: MIT */
#pragma once

namespace mirvo {

// Every log line of the library goes through here, with its syslog()
// priority: to the system log as syslog() writes it, under the program's
// identity and log mask. MIRVO_LOG in the environment, read at each call,
// sends it elsewhere: "stderr" to standard error instead, as
// "PROGRAM[PID]: PRIORITY: TEXT", "both" to both; unset, "syslog" or any
// other value to the system log.
void log_line(int priority, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));

} // namespace mirvo
