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
// Bounding the connect: GLib's connects wait for the bus without a bound
// (synchronous) or run in GLib's thread pool (asynchronous), where a pool the
// application keeps busy, or one that cannot start a thread, holds them past
// any deadline. The handle connects and authenticates on a socket of its own
// instead, every wait bounded by the call's deadline (bus_socket.h), hands
// it to GDBus as an authenticated stream, and introduces it to the bus with
// a Hello of its own, a call bounded like any other.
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
	// Closes the connection, waiting for the close until `until` at most.
	void drop_connection(const MonotonicDeadline &until) noexcept;
	// Runs the handle's context until `done()` or `until`.
	template <typename Done>
	void run_until(const MonotonicDeadline &until, Done done) noexcept;
	// Milliseconds left for a GLib call: -1 is G_MAXINT, without limit.
	int call_timeout_ms() const noexcept;

	const int timeout_ms_;
	MonotonicDeadline deadline_;
	GMainContext *context_ = nullptr;
	bool pushed_ = false;
	ConnectionPtr connection_;
	bool closed_notified_ = false;  // the connection's "closed" notification has run
	gulong closed_handler_ = 0;
	int closing_ = 0;  // closes under way, completed on the handle's context
};

} // namespace mirvo::query

// The handle of the C interface.
struct mirvo_platform {
	explicit mirvo_platform(int timeout_ms) noexcept : platform(timeout_ms) {}
	mirvo::query::Platform platform;
};
