/* SPDX-License-Identifier: MIT */
#pragma once

// What every measured client is to the harness: something that pulls one
// frame at a time and counts the system calls it made for them. Clients
// are made inside the measuring process, by a factory handed to it.

#include "bench/call_counter.h"

#include <functional>
#include <memory>

namespace mirvo::bench {

class Client {
public:
	virtual ~Client() = default;
	// One frame received and released. False on failure.
	virtual bool next_frame() = 0;
	// The system calls counted from now on.
	virtual void reset_calls() { reset_system_calls(); }
	virtual unsigned long calls() { return system_calls(); }
};

// Makes a client that is set up and ready, or nullptr when it could not be.
using ClientFactory = std::function<std::unique_ptr<Client>()>;

// A factory of clients of type C made from `args`, which says through ok()
// whether the set-up worked.
template <typename C, typename... Args>
ClientFactory factory(Args... args)
{
	return [=]() -> std::unique_ptr<Client> {
		auto client = std::make_unique<C>(args...);
		if (!client->ok())
			return nullptr;
		return client;
	};
}

} // namespace mirvo::bench
