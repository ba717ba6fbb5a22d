/* SPDX-License-Identifier: MIT */
#pragma once

// A stand-in for the camera driver. It emulates the device nodes "/dev/cam0",
// "/dev/cam1", ... for the process it lives in, by defining open(), ioctl(),
// mmap(), munmap() and close() (and their 64-bit and fortified variants) in
// that process: linked into a test program, or preloaded into an unmodified
// one. Every other call passes through to the C library.
//
// An open node is a real descriptor (a timer descriptor) that poll() and
// select() can wait on: it becomes readable once the slot queued last is
// done, and stays so until the next queue command, whether the driver takes
// that slot or refuses it (then nothing is queued and nothing reads ready).
// Request pages and image buffers are memory files mapped shared at the
// offsets the stand-in hands out. When a slot is queued, the stand-in writes
// image_pattern(sequence, i) into the slot's image buffer, sequence counting
// the frames queued on that descriptor from 0.
//
// It understands the driver's commands (peers/driver_abi.h): create the
// stream object from a setup block, new request page (its result is the
// page's mapping offset), new image buffer (argument its length, result its
// offset), queue the slot whose request page is at the argument's offset,
// release the image buffer at the argument's offset, destroy the stream
// object. Failures return -1 with errno set, as the driver's do.
//
// Pacing: a queued slot is done after the period in the setup block (at once
// for a period of 0), unless a period is forced with set_frame_period_us() or
// with the environment variable MIRVO_SIM_CAMERA_PERIOD_US (microseconds),
// which a preloaded stand-in reads.
//
// Under the simulator, MIRVO_SIM_CAMERA_FAULTS names a fault board
// (camera_board.h) that the simulator changes while the application runs:
// a channel not ready for a while, or one of its commands failing.
//
// The control functions are for a single test thread; the interposed calls
// themselves may come from any thread.
//
// The driver model is camera_driver.cpp, these functions camera_records.cpp,
// and the interposed calls sim/interpose/driver_calls.cpp.

#include <cstdint>
#include <string>
#include <vector>

namespace mirvo::sim {

// What the stand-in does wrong, on purpose, once a node is open. Counts start
// at 1: a value of 2 fails the second request page (or image buffer) command
// or mapping of the process, 0 fails none.
struct CameraCallFaults {
	bool create_fails = false;            // create returns -1 (ENOMEM)
	unsigned request_fails = 0;           // that new request page command returns -1 (ENOMEM)
	unsigned image_fails = 0;             // that new image buffer command returns -1 (ENOMEM)
	unsigned request_map_fails = 0;       // that request page mapping gives ENOMEM
	unsigned image_map_fails = 0;         // that image buffer mapping gives ENOMEM
	bool queue_fails = false;             // queue returns -1 (EBUSY)
	bool release_fails = false;           // image release returns -1 (EINVAL)
	bool destroy_fails = false;           // destroy returns -1 (EINVAL)
	bool image_unmap_fails = false;       // munmap of an image buffer says EINVAL
	bool request_unmap_fails = false;     // munmap of a request page says EINVAL
	bool close_fails = false;             // close of a node says EIO
	bool never_ready = false;             // queued slots are never done
};

// Everything the stand-in does wrong, on purpose.
struct CameraFaults : CameraCallFaults {
	std::vector<unsigned> missing_nodes;  // open("/dev/camN") fails with ENOENT
};

struct CameraCommand {
	unsigned long code;
	// The argument passed by value; 0 for create (its block is kept, see
	// camera_last_setup()) and for destroy, which take none by value.
	unsigned long argument;
	int result;  // what the command returned: an offset, 0, or -1
};

struct CameraMapping {
	uint32_t offset;
	std::size_t length;
	bool image;      // an image buffer, else a request page
	void *address;   // where it was mapped
};

// Forgets every record and fault and the forced period. Nodes still open
// stay emulated.
void camera_reset();
void camera_set_faults(const CameraFaults &faults);
// A negative period follows the setup block again.
void camera_set_frame_period_us(int64_t period_us);
// Makes every open node readable now, as if the slot queued last were done,
// whatever the pacing or the never_ready fault.
void camera_signal_ready();

// Makes every open node report an error condition from now until it is
// closed, as a driver whose device failed does: poll() gives POLLERR, never
// POLLIN, and queued slots are never done.
void camera_signal_error();

// Writes `value` at byte `at` of every request page handed out on an open
// node, as the driver may do at any time: the pages are shared with it.
// False when there was no such page or a write fell short.
[[nodiscard]] bool camera_write_requests(std::size_t at, uint32_t value);

// Paths of every open() of a camera node, in order, whether it succeeded or not.
std::vector<std::string> camera_opened_paths();
// Every command issued on a camera node, in order.
std::vector<CameraCommand> camera_commands();
// The setup block of the last create command (empty before the first).
std::vector<uint8_t> camera_last_setup();
// Every successful mapping of a request page or an image buffer, in order.
std::vector<CameraMapping> camera_mappings();
// Every munmap() of such a mapping, in order, with the length it was given.
std::vector<CameraMapping> camera_unmappings();
// How many such mappings are still mapped.
std::size_t camera_live_mappings();
// How many camera nodes are open.
std::size_t camera_open_nodes();

// The byte the stand-in writes at position i of the image of frame `sequence`.
uint8_t image_pattern(uint32_t sequence, std::size_t i);

} // namespace mirvo::sim
