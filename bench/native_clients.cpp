// SPDX-License-Identifier: MIT
#include "bench/native_clients.h"

#include "bench/driver_session.h"
#include "mirvo.h"
#include "sim/driver/camera_driver.h"

#include <unistd.h>

namespace mirvo::bench {
namespace {

// The stand-in keeps a record of every command, so the records are taken
// and cleared every few hundred images, lest they grow with the frame rate
// and show as memory of the client.
class NativeCalls : public Client {
public:
	// Before any session is set up: slots are made ready at once.
	NativeCalls() { sim::camera_set_frame_period_us(0); }

	bool next_frame() final
	{
		if (++images_ % kImagesPerFlush == 0)
			flush_records();
		return next_image();
	}
	void reset_calls() override
	{
		reset_system_calls();
		flush_records();
		commands_ = 0;
	}
	unsigned long calls() override
	{
		flush_records();
		return system_calls() + commands_;
	}

protected:
	virtual bool next_image() = 0;

private:
	static constexpr unsigned long kImagesPerFlush = 256;

	// Clearing the records also clears the forced period, so it is set again.
	void flush_records()
	{
		commands_ += sim::camera_commands().size();
		sim::camera_reset();
		sim::camera_set_frame_period_us(0);
	}

	unsigned long images_ = 0;
	unsigned long commands_ = 0;
};

class RawNativeClient : public NativeCalls {
public:
	RawNativeClient(uint32_t channel, uint32_t width, uint32_t height)
	    : session_(channel, width, height, 0)
	{
		ok_ = session_.ok() && session_.queue(0);
	}
	bool ok() const { return ok_; }

	bool next_image() override
	{
		if (!session_.wait_ready(1000))
			return false;
		current_ ^= 1;
		return session_.queue(current_);
	}

private:
	DriverSession session_;
	bool ok_ = false;
	int current_ = 0;
};

class NativeLibraryClient : public NativeCalls {
public:
	NativeLibraryClient(uint32_t channel, uint32_t width, uint32_t height)
	{
		native_ = mirvo_open_native_channel(channel, width, height);
		if (native_ && mirvo_start_native(native_) != 0) {
			mirvo_close_native(native_);
			native_ = nullptr;
		}
		// Asking for the framerate starts GLib's worker thread, which shares
		// this processor: let it start up now, or its first allocations land
		// in the measurement.
		::usleep(20000);
	}
	~NativeLibraryClient() override { mirvo_close_native(native_); }
	bool ok() const { return native_ != nullptr; }

	bool next_image() override { return mirvo_get_image_native(native_) != nullptr; }

private:
	mirvo_native *native_ = nullptr;
};

} // namespace

std::vector<NativeCase> native_cases()
{
	return {
		{"native 640x480", 1, 640, 480},
		// Small enough that filling it costs the stand-in next to nothing.
		{"native 16x16", 1, 16, 16},
	};
}

ClientFactory raw_native_client(uint32_t channel, uint32_t width, uint32_t height)
{
	return factory<RawNativeClient>(channel, width, height);
}

ClientFactory native_library_client(uint32_t channel, uint32_t width, uint32_t height)
{
	return factory<NativeLibraryClient>(channel, width, height);
}

} // namespace mirvo::bench
