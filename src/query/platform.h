/* SPDX-License-Identifier: MIT */
#pragma once

#include "base/monotonic_deadline.h"
#include "src/query/bus_call.h"
#include "src/glib_ptr.h"

#include <cstdint>

namespace mirvo::query {

// The platform as an application's handle sees it: one private connection
// to the system bus, made at the first call that needs it and made again at
// the next call once the bus has closed it, and a main context of the
// handle's own on which everything of that connection runs. Every call is
// bounded by the handle's time-out, connecting included.
//
// Bounding the connect: GLib's synchronous connect ends only when the bus
// answers (its Hello waits for GLib's 25 s, and cannot be cancelled). The
// connection is made instead by GLib's asynchronous connect, as a plain
// authenticated connection, cancelled at the deadline (GLib gives up its
// socket connect and authentication on a cancel), and then introduced to the
// bus with a Hello of the handle's own, a call bounded like any other. Both
// complete on the handle's context, which the call runs until they have.
//
// Nothing is left on GLib's global default context: the handle's context is
// the thread-default one while a call runs, so that the connection's
// notifications, the calls' replies and their time-outs go there, and they
// are all run before the call returns (or, for a notification of a close by
// the bus, at the next call and at the end). The connection subscribes to no
// signal and adds no match rule: it makes no proxy.
class Platform final : public BusCall {
public:
	explicit Platform(int timeout_ms) noexcept : timeout_ms_(timeout_ms) {}
	~Platform();
	Platform(const Platform &) = delete;
	Platform &operator=(const Platform &) = delete;

	// One call of the handle's interface: its time-out runs from here, and
	// the handle's context is the thread's default until it ends.
	class Call {
	public:
		explicit Call(Platform &platform) noexcept;
		~Call();
		Call(const Call &) = delete;
		Call &operator=(const Call &) = delete;

	private:
		Platform &platform_;
	};

	bool call(const MethodCall &call, GVariant *parameters, VariantPtr &reply,
	          ErrorPtr &error) noexcept override;

private:
	bool ensure_connection(ErrorPtr &error) noexcept;
	bool connect(ErrorPtr &error) noexcept;
	void drop_connection() noexcept;
	// Milliseconds left for a GLib call: -1 is G_MAXINT, without limit.
	int call_timeout_ms() const noexcept;

	const int timeout_ms_;
	MonotonicDeadline deadline_;
	GMainContext *context_ = nullptr;
	bool pushed_ = false;
	ConnectionPtr connection_;
	bool closed_notified_ = false;  // the connection's "closed" notification has run
	gulong closed_handler_ = 0;
};

} // namespace mirvo::query

// The handle of the C interface.
struct mirvo_platform {
	explicit mirvo_platform(int timeout_ms) noexcept : platform(timeout_ms) {}
	mirvo::query::Platform platform;
};
