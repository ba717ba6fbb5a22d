/* SPDX-License-Identifier: MIT */
#pragma once

// The camera driver stand-in's state, shared by the driver model
// (camera_driver.cpp) and its recording API for tests (camera_records.cpp).
//
// Lock rules: every field but the two counts is read and written under the
// mutex, through Locked. A function marked "Locked." expects its caller to
// hold it. The interposed calls take it only for a descriptor or mapping
// that may be the stand-in's, and never while this thread holds it already.

#include "peers/driver_abi.h"
#include "sim/driver/camera_board.h"
#include "sim/driver/camera_driver.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#pragma GCC visibility push(hidden)

namespace mirvo::sim {

// Storage of a fixed size, so that no interposed call allocates: the
// application may be testing its own allocation failures. A record that does
// not fit is not kept; a node or buffer that does not fit is refused.
template <typename T, std::size_t N>
class FixedList {
public:
	using value_type = T;

	bool push_back(const T &value)
	{
		if (size_ == N)
			return false;
		items_[size_++] = value;
		return true;
	}
	void assign(const T *first, const T *last)
	{
		size_ = 0;
		while (first != last && push_back(*first))
			++first;
	}
	T *erase(T *at)
	{
		std::move(at + 1, end(), at);
		--size_;
		return at;
	}
	void clear() { size_ = 0; }
	std::size_t size() const { return size_; }
	bool empty() const { return size_ == 0; }
	T &back() { return items_[size_ - 1]; }
	T *begin() { return items_; }
	T *end() { return items_ + size_; }
	const T *begin() const { return items_; }
	const T *end() const { return items_ + size_; }

private:
	T items_[N]{};
	std::size_t size_ = 0;
};

constexpr std::size_t kMaxNodes = 16;           // open camera nodes
constexpr std::size_t kMaxAllocations = 16;     // request pages and image buffers of a node
constexpr std::size_t kMaxLiveMappings = 64;    // their mappings
constexpr std::size_t kMaxMissingNodes = 16;
constexpr std::size_t kCommandRecords = 4096;
constexpr std::size_t kMappingRecords = 1024;
constexpr std::size_t kPathRecords = 256;

// Offsets handed out start here, so that an offset of 0 taken for a valid
// one shows up as a failed mapping.
constexpr uint32_t kFirstOffset = 0x10000;

struct Allocation {
	uint32_t offset;
	std::size_t size;
	int memfd;
	bool image;
};

struct Device {
	int fd;
	unsigned long node;
	bool stream = false;
	FixedList<Allocation, kMaxAllocations> allocations;
	uint32_t next_offset = kFirstOffset;
	uint32_t sequence = 0;
	int64_t setup_period_us = 0;
	// The node reports an error condition instead of readiness, for good
	// (camera_signal_error()); slots are still queued, never done.
	bool error = false;
};

struct LiveMapping {
	void *address;
	uint32_t offset;
	bool image;
};

// CameraFaults as the state keeps it, in storage of its own.
struct ActiveFaults : CameraCallFaults {
	FixedList<unsigned, kMaxMissingNodes> missing_nodes;
};

struct PathRecord {
	char text[32];
};

struct State {
	std::mutex mutex;
	// How many nodes are open and how many of their buffers are mapped, read
	// without the lock: the calls of a program that uses no camera node
	// never take it.
	std::atomic<std::size_t> open_nodes{0};
	std::atomic<std::size_t> live_mappings{0};
	ActiveFaults faults;
	int64_t forced_period_us = -1;
	FixedList<PathRecord, kPathRecords> opened_paths;
	FixedList<CameraCommand, kCommandRecords> commands;
	FixedList<uint8_t, sizeof(driver::vidstream_setup)> last_setup;
	FixedList<CameraMapping, kMappingRecords> mappings;
	FixedList<CameraMapping, kMappingRecords> unmappings;
	FixedList<LiveMapping, kMaxLiveMappings> live;
	FixedList<Device, kMaxNodes> devices;
	unsigned request_maps = 0;
	unsigned image_maps = 0;
	unsigned request_commands = 0;
	unsigned image_commands = 0;
	CameraBoard *board = nullptr;  // the simulator's faults, once mapped
	bool board_looked_up = false;
};

// The one state of the process, built before any code runs (constant
// initialisation) and never destroyed: the interposed calls may come from
// any thread, before static constructors and after static destructors.
State &state();

// Set while this thread holds the state's lock. A call that comes back into
// an interposer meanwhile (a sanitizer runtime's own mmap() while it reports
// on a call made under the lock) goes straight to the C library.
extern __thread bool t_locked __attribute__((tls_model("initial-exec")));

class Locked {
public:
	explicit Locked(State &s) : lock_(s.mutex) { t_locked = true; }
	~Locked() { t_locked = false; }
	Locked(const Locked &) = delete;
	Locked &operator=(const Locked &) = delete;

private:
	std::lock_guard<std::mutex> lock_;
};

// Readiness of the node after `us` microseconds (at once for 0), never for
// a negative value. Locked.
int arm(Device &d, int64_t us);

} // namespace mirvo::sim

#pragma GCC visibility pop
