/* SPDX-License-Identifier: MIT */
#pragma once

// A session of the camera driver set up by hand, with the driver's commands
// and mappings as the library issues them: the stream object created from
// its setup block, then two slots of a request page and an image buffer
// each. Everything is given back when it goes. The raw clients of the
// native benchmarks build on it.

#include <cstddef>
#include <cstdint>

namespace mirvo::bench {

// Bytes of one image buffer: width and height rounded up to 16, 2 bytes a
// pixel.
std::size_t native_buffer_bytes(uint32_t width, uint32_t height);

class DriverSession {
public:
	// Channel 1, 2, ...; `period_us` goes into the setup block's
	// microseconds (0: no period).
	DriverSession(uint32_t channel, uint32_t width, uint32_t height, int32_t period_us);
	~DriverSession();
	DriverSession(const DriverSession &) = delete;
	DriverSession &operator=(const DriverSession &) = delete;

	// Whether the stream object and both slots were set up.
	bool ok() const { return ok_; }
	// Marks slot 0 or 1 queued and queues it.
	bool queue(int slot);
	// Waits up to `timeout_ms` for the slot in the driver to be ready.
	bool wait_ready(int timeout_ms);

private:
	struct Slot {
		int request_offset = -1;
		int image_offset = -1;
		void *request = nullptr;
		void *image = nullptr;
	};

	bool create_stream(uint32_t width, uint32_t height, int32_t period_us);
	bool set_up(Slot *slot);
	void *map(std::size_t length, int offset);

	std::size_t length_;
	int fd_ = -1;
	bool created_ = false;
	bool ok_ = false;
	Slot slots_[2];
};

} // namespace mirvo::bench
