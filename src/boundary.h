#pragma once

#include <syslog.h>

namespace mirvo {

// Runs the body of an exported function. Internals report failures by value
// and throw nothing by design; this only makes sure that a stray exception
// (std::bad_alloc, say) becomes the documented failure result instead of
// unwinding into a C caller.
template <typename R, typename Fn>
R guard(const char *fn, R on_failure, Fn &&body) noexcept
{
	try {
		return body();
	} catch (...) {
		syslog(LOG_ERR, "%s: internal error", fn);
	}
	return on_failure;
}

template <typename Fn>
void guard_void(const char *fn, Fn &&body) noexcept
{
	try {
		body();
	} catch (...) {
		syslog(LOG_ERR, "%s: internal error", fn);
	}
}

} // namespace mirvo
