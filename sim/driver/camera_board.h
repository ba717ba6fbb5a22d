/* SPDX-License-Identifier: MIT */
#pragma once

// The camera driver stand-in's faults as the simulator sets them while the
// application runs: a small file, named by MIRVO_SIM_CAMERA_FAULTS, that both
// map shared. The simulator writes it, the stand-in inside the application
// reads it at each command, and counts there the images queued on each
// channel, so that a fault can start after so many images.
//
// Only 32-bit atomics, which are lock-free on every target and so work
// between processes. Times are milliseconds of CLOCK_MONOTONIC counted from
// `epoch_ms`.

#include "base/monotonic_deadline.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace mirvo::sim {

constexpr uint32_t kBoardMagic = 0x6D736662;  // "bfsm"
constexpr uint32_t kBoardChannels = 16;

struct BoardFault {
	// Starts once the channel has queued this many images; -1: no start pending.
	std::atomic<int32_t> start_after_images;
	// How long it lasts once started; -1: for one command only (a command fault).
	std::atomic<int32_t> lasts_ms;
	// In force while the clock is below this; 0: not in force.
	std::atomic<int32_t> until_ms;
	// A command fault: 1 while the next such command is to fail.
	std::atomic<int32_t> once;
	// A command fault: the command's code.
	std::atomic<uint32_t> code;
};

struct BoardChannel {
	std::atomic<int32_t> images;  // slots queued on the channel's node
	BoardFault not_ready;
	BoardFault fail;
};

struct CameraBoard {
	uint32_t magic;
	uint32_t channels;
	int64_t epoch_ms;
	BoardChannel channel[kBoardChannels];  // channel 1 is channel[0]
};

// The same bytes for the simulator and for a program for the camera run
// under emulation with the camera's build of the stand-in.
static_assert(sizeof(BoardFault) == 20 && sizeof(BoardChannel) == 44);
static_assert(offsetof(CameraBoard, epoch_ms) == 8 && sizeof(CameraBoard) == 16 + 16 * 44);
static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// Milliseconds since the board was made, at least 1 so that 0 stays "never".
inline int32_t board_now(const CameraBoard &board)
{
	int64_t since = monotonic_ms() - board.epoch_ms;
	return static_cast<int32_t>(since < 1 ? 1 : since);
}

inline void board_clear(BoardFault &fault)
{
	fault.start_after_images = -1;
	fault.lasts_ms = 0;
	fault.until_ms = 0;
	fault.once = 0;
	fault.code = 0;
}

// Starts the fault now: for its time, or for the next command.
inline void board_start(const CameraBoard &board, BoardFault &fault)
{
	int32_t lasts = fault.lasts_ms;
	if (lasts < 0)
		fault.once = 1;
	else
		fault.until_ms = board_now(board) + lasts;
}

} // namespace mirvo::sim
