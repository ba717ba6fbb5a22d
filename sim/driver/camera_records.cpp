// SPDX-License-Identifier: MIT
// The camera driver stand-in's side for tests: the faults a test sets and
// the records it reads back (camera_driver.h). Each call takes the state's
// lock for itself.
#include "sim/driver/camera_driver.h"

#include "sim/driver/driver_state.h"

#include <fcntl.h>
#include <unistd.h>

namespace mirvo::sim {
namespace {

// Turns a test's settings into the driver model's shared state and hands its records back as
// copies. The setters write under the state's lock, and the getters copy fixed-size lists into
// vectors, so a result stays valid while other threads go on recording. Faults pass through
// active_faults(), which copies the vector of missing nodes into the state's own storage and drops
// entries past kMaxMissingNodes.
ActiveFaults active_faults(const CameraFaults &f)
{
	ActiveFaults a;
	static_cast<CameraCallFaults &>(a) = f;
	a.missing_nodes.assign(f.missing_nodes.data(), f.missing_nodes.data() + f.missing_nodes.size());
	return a;
}

// A copy of one of the state's records.
template <typename List>
std::vector<typename List::value_type> copy_of(List State::*records)
{
	State &s = state();
	Locked lock(s);
	const List &list = s.*records;
	// The vector is filled before `lock` is released, so no record can be added halfway through
	// the copy.
	return {list.begin(), list.end()};
}

} // namespace

void camera_reset()
{
	State &s = state();
	Locked lock(s);
	s.faults = ActiveFaults{};
	s.forced_period_us = -1;
	s.opened_paths.clear();
	s.commands.clear();
	s.last_setup.clear();
	s.mappings.clear();
	s.unmappings.clear();
	// The open devices and live mappings are not cleared with the counters: they describe
	// descriptors and memory the process still holds.
	s.request_maps = 0;
	s.image_maps = 0;
	s.request_commands = 0;
	s.image_commands = 0;
}

// Replaces the whole set, so a fault left at its default is switched off. The command and mapping
// counters run on; camera_reset() restarts them.
void camera_set_faults(const CameraFaults &faults)
{
	State &s = state();
	Locked lock(s);
	s.faults = active_faults(faults);
}

void camera_set_frame_period_us(int64_t period)
{
	State &s = state();
	Locked lock(s);
	s.forced_period_us = period;
}

void camera_signal_ready()
{
	State &s = state();
	Locked lock(s);
	for (Device &d : s.devices)
		arm(d, 0);
}

void camera_signal_error()
{
	State &s = state();
	Locked lock(s);
	for (Device &d : s.devices) {
		if (d.error)
			continue;
		// The write end of a pipe whose read end is closed polls as POLLERR
		// and never as readable; put in the node's place, under its number,
		// it keeps the node's close-on-exec flag.
		int ends[2];
		if (pipe2(ends, O_CLOEXEC) != 0)
			continue;
		::close(ends[0]);
		const int flags = fcntl(d.fd, F_GETFD);
		if (dup3(ends[1], d.fd, (flags >= 0 && (flags & FD_CLOEXEC)) ? O_CLOEXEC : 0) >= 0)
			d.error = true;
		::close(ends[1]);
	}
}

bool camera_write_requests(std::size_t at, uint32_t value)
{
	State &s = state();
	Locked lock(s);
	bool written = false;
	for (Device &d : s.devices)
		for (const Allocation &a : d.allocations)
			if (!a.image && at + sizeof(value) <= a.size) {
				if (pwrite(a.memfd, &value, sizeof(value), static_cast<off_t>(at)) !=
				    static_cast<ssize_t>(sizeof(value)))
					return false;
				written = true;
			}
	return written;
}

std::vector<std::string> camera_opened_paths()
{
	State &s = state();
	Locked lock(s);
	std::vector<std::string> paths;
	for (const PathRecord &record : s.opened_paths)
		paths.emplace_back(record.text);
	return paths;
}

std::vector<CameraCommand> camera_commands()
{
	return copy_of(&State::commands);
}

std::vector<uint8_t> camera_last_setup()
{
	return copy_of(&State::last_setup);
}

std::vector<CameraMapping> camera_mappings()
{
	return copy_of(&State::mappings);
}

std::vector<CameraMapping> camera_unmappings()
{
	return copy_of(&State::unmappings);
}

std::size_t camera_live_mappings()
{
	State &s = state();
	Locked lock(s);
	return s.live.size();
}

std::size_t camera_open_nodes()
{
	State &s = state();
	Locked lock(s);
	return s.devices.size();
}

} // namespace mirvo::sim
