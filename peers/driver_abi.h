/* SPDX-License-Identifier: MIT */
// Truth: the camera driver's interface on the camera. C++: static_asserts hold its records; the node names are C too.
#ifndef MIRVO_PEERS_DRIVER_ABI_H
#define MIRVO_PEERS_DRIVER_ABI_H

// The camera driver's interface on its device nodes "/dev/cam<channel-1>":
// the command codes, the records passed with them and where their fields sit.
// The layouts are the driver's, byte for byte, on every architecture the
// library is built for; the static_asserts below hold them there. The library
// and the driver stand-in both build on these definitions.

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>

/*
 * The device node of a channel (from 1): MIRVO_DRIVER_NODE_PREFIX followed
 * by the node number, the channel less one, printed signed as it always has
 * been. The name of any channel, 0 and those from 2^31 included (whose
 * numbers print negative), fits MIRVO_DRIVER_NODE_PATH_SIZE bytes; which
 * names are worth opening is the caller's rule.
 */
#define MIRVO_DRIVER_NODE_PREFIX "/dev/cam"
#define MIRVO_DRIVER_NODE_PATH_SIZE (sizeof(MIRVO_DRIVER_NODE_PREFIX "-2147483648"))

static inline uint32_t mirvo_driver_node_number(uint32_t channel)
{
	return channel - 1u;
}

/* Returns `path`, which it fills with a terminated path. */
static inline char *mirvo_driver_node_path(char path[MIRVO_DRIVER_NODE_PATH_SIZE], uint32_t channel)
{
	snprintf(path, MIRVO_DRIVER_NODE_PATH_SIZE, MIRVO_DRIVER_NODE_PREFIX "%" PRId32,
	         (int32_t)mirvo_driver_node_number(channel));
	return path;
}

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>

namespace mirvo::driver {

inline constexpr char kNodePrefix[] = MIRVO_DRIVER_NODE_PREFIX;

// The driver's command codes. They are the driver's numbers in the MIPS
// encoding (type '*'), written out because the encoding macros of another
// architecture (the x86-64 simulator's) would give other numbers.
inline constexpr unsigned long kCreateStream = 0x82DC2AE0;  // write, 224, 732 bytes: the setup block
inline constexpr unsigned long kNewRequest = 0x80042A11;    // write, 17, 4 bytes: 2
inline constexpr unsigned long kNewImage = 0x20002A90;      // none, 144: the buffer length
inline constexpr unsigned long kQueueSlot = 0x40042A10;     // read, 16, 4 bytes: a request page offset
inline constexpr unsigned long kReleaseImage = 0x20002A91;  // none, 145: an image buffer offset
inline constexpr unsigned long kDestroyStream = 0x20002AE3; // none, 227

// The block the stream object is created from. Every byte not named is 0.
struct vidstream_setup {
	uint32_t kind;                 // always 2
	uint8_t enabled;               // always 1
	uint8_t reserved0[11];
	uint32_t width;                // pixels
	uint32_t height;               // pixels
	uint8_t reserved1[608];
	uint32_t period_seconds;       // frame period, whole seconds
	int32_t period_microseconds;   // frame period, the rest in microseconds
	uint8_t reserved2[92];
};

static_assert(sizeof(vidstream_setup) == 732);
static_assert(offsetof(vidstream_setup, kind) == 0);
static_assert(offsetof(vidstream_setup, enabled) == 4);
static_assert(offsetof(vidstream_setup, width) == 16);
static_assert(offsetof(vidstream_setup, height) == 20);
static_assert(offsetof(vidstream_setup, period_seconds) == 632);
static_assert(offsetof(vidstream_setup, period_microseconds) == 636);

// The request page of one slot, shared with the driver. Only the fields the
// library writes are named; the page is mapped with a requested length of 4
// bytes, which the system rounds up to a whole page.
struct native_request {
	uint32_t state;          // 2 once the slot is set up
	uint32_t reserved0;      // cleared with `state` at set-up
	uint8_t reserved1[556];
	uint32_t image_offset;   // mapping offset of the slot's image buffer
	uint32_t image_length;   // its length in bytes
	uint8_t reserved2[28];
	uint32_t queued;         // 2 each time the slot is queued
};

static_assert(offsetof(native_request, state) == 0);
static_assert(offsetof(native_request, image_offset) == 564);
static_assert(offsetof(native_request, image_length) == 568);
static_assert(offsetof(native_request, queued) == 600);

inline constexpr std::size_t kRequestMapLength = 4;
inline constexpr uint32_t kSetupKind = 2;      // vidstream_setup::kind
inline constexpr uint8_t kSetupEnabled = 1;    // vidstream_setup::enabled
inline constexpr uint32_t kRequestKind = 2;    // the argument of kNewRequest
inline constexpr uint32_t kSlotSetUp = 2;      // native_request::state
inline constexpr uint32_t kSlotQueued = 2;     // native_request::queued

} // namespace mirvo::driver
#endif

#endif /* MIRVO_PEERS_DRIVER_ABI_H */
