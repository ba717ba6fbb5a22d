// SPDX-License-Identifier: MIT
#include "bench/cpu_placement.h"

#include <sched.h>

#include <vector>

namespace mirvo::bench {
namespace {

// Holds the processor chosen for each side; choose_processors() sets both and the pin functions
// read them, with -1 making a pin do nothing. The choice must precede the forks, since a child
// only inherits the values as they stand then.
int g_daemon_cpu = -1;
int g_client_cpu = -1;

std::vector<int> allowed_cpus()
{
	std::vector<int> cpus;
	cpu_set_t set;
	if (sched_getaffinity(0, sizeof(set), &set) == 0)
		for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
			if (CPU_ISSET(cpu, &set))
				cpus.push_back(cpu);
	return cpus;
}

void pin_to(int cpu)
{
	if (cpu < 0)
		return;
	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	sched_setaffinity(0, sizeof(set), &set);
}

} // namespace

void choose_processors(bool one_cpu)
{
	const std::vector<int> cpus = allowed_cpus();
	if (one_cpu && !cpus.empty()) {
		g_daemon_cpu = g_client_cpu = cpus.back();
	} else if (cpus.size() >= 2) {
		// With processors 0 to 3 allowed, the daemon gets 2 and the client 3.
		g_daemon_cpu = cpus[cpus.size() - 2];
		g_client_cpu = cpus[cpus.size() - 1];
	}
}

void pin_to_daemon_processor()
{
	pin_to(g_daemon_cpu);
}

void pin_to_client_processor()
{
	pin_to(g_client_cpu);
}

} // namespace mirvo::bench
