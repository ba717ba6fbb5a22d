/* SPDX-License-Identifier: MIT */
#pragma once

#include "src/log.h"

#include <syslog.h>

namespace mirvo {

// Runs the body of an exported function whose internals can throw (building
// a std::string can raise std::bad_alloc): the exception becomes the
// documented failure result, logged, instead of unwinding into a C caller.
// Internals that cannot throw are called directly; wrapping a noexcept
// function would catch nothing, since an exception leaving it ends the
// process before it gets here.
template <typename R, typename Fn>
R guard(const char *fn, R on_failure, Fn &&body) noexcept
{
	try {
		return body();
	} catch (...) {
		log_line(LOG_ERR, "%s: internal error", fn);
	}
	return on_failure;
}

} // namespace mirvo
