/* SPDX-License-Identifier: MIT */
#pragma once

#include "src/glib_ptr.h"

namespace mirvo::query {

// One method call of a platform service.
struct MethodCall {
	const char *name;       // the service's bus name
	const char *path;       // the object; need not be a valid object path
	const char *interface;
	const char *method;
};

// How a query reaches the services: each call of the stream list and the
// framerate goes through one of these, so that the steps, results and log
// lines of each query are written once, whichever way it reaches the bus
// (a connection of the query's own, or one an application's handle keeps).
class BusCall {
public:
	// Calls `call` with `parameters` (floating or not; consumed, NULL for
	// none). False when the call could not even be addressed, where a
	// proxy would not have been made: `error` then holds the reason (an
	// invalid object path, a bus that cannot be reached, a connection the
	// bus has closed, no time left). Otherwise true, with the reply in
	// `reply`, or no reply and the reason in `error`.
	virtual bool call(const MethodCall &call, GVariant *parameters, VariantPtr &reply,
	                  ErrorPtr &error) noexcept = 0;

protected:
	~BusCall() = default;
};

} // namespace mirvo::query
