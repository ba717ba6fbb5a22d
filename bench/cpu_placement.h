/* SPDX-License-Identifier: MIT */
#pragma once

// Where the processes run: the stand-in and the measuring process each keep
// to a processor of their own, so that the figures do not depend on where
// the scheduler happens to put them (which varies them by a factor of two
// on a shared machine), or share one, as on a single-core camera.

namespace mirvo::bench {

// Chooses the processors for the rest of the run: the last two this process
// may use, or the last one for both with `one_cpu`. With fewer, none.
void choose_processors(bool one_cpu);

// Keeps the calling process to the processor chosen for it, if any.
void pin_to_daemon_processor();
void pin_to_client_processor();

} // namespace mirvo::bench
