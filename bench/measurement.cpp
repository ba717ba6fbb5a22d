// SPDX-License-Identifier: MIT
#include "bench/measurement.h"

#include "bench/child_process.h"
#include "bench/statistics.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace mirvo::bench {
namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in kB, or -1.
long status_kb(const char *field)
{
	FILE *status = std::fopen("/proc/self/status", "r");
	if (!status)
		return -1;
	char line[256];
	long kb = -1;
	const std::size_t length = std::strlen(field);
	while (std::fgets(line, sizeof(line), status)) {
		if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
			kb = std::strtol(line + length + 1, nullptr, 10);
			break;
		}
	}
	std::fclose(status);
	return kb;
}

// Makes the peak resident size start again from the present one.
bool reset_peak_resident()
{
	int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	bool done = ::write(fd, "5", 1) == 1;
	::close(fd);
	return done;
}

// The harness's own calls once before the peak is reset, so that their
// first use (binding clock_gettime, say, which reads the symbol tables of
// every library) is not counted as memory of the client.
bool settle_harness(Client *client)
{
	client->reset_calls();
	(void)client->calls();
	(void)Clock::now();
	rusage unused{};
	getrusage(RUSAGE_SELF, &unused);
	return reset_peak_resident();
}

// Pulls frames for `seconds`, counting them and what they cost.
bool pull_for(Client *client, double seconds, Result *result)
{
	rusage before{}, after{};
	getrusage(RUSAGE_SELF, &before);
	client->reset_calls();
	unsigned long frames = 0;
	const auto start = Clock::now();
	const auto end = start + std::chrono::duration<double>(seconds);
	Clock::time_point now;
	do {
		if (!client->next_frame())
			return false;
		++frames;
		now = Clock::now();
	} while (now < end);
	getrusage(RUSAGE_SELF, &after);
	result->peak_kb = status_kb("VmHWM");
	const unsigned long calls = client->calls();

	result->fps = frames / std::chrono::duration<double>(now - start).count();
	result->calls_per_frame = double(calls) / frames;
	result->faults_per_frame = double(after.ru_minflt - before.ru_minflt) / frames;
	return true;
}

Result measure_here(const ClientFactory &make, double seconds)
{
	Result result;
	std::unique_ptr<Client> client = make();
	if (!client || !settle_harness(client.get()))
		return result;
	result.start_kb = status_kb("VmRSS");
	for (int i = 0; i < 20; ++i)
		if (!client->next_frame())
			return result;
	result.ok = pull_for(client.get(), seconds, &result);
	return result;
}

} // namespace

Result measure(const ClientFactory &make, double seconds)
{
	return in_child<Result>([&] { return measure_here(make, seconds); });
}

bool Rounds::ok() const
{
	return !results.empty() &&
	       std::all_of(results.begin(), results.end(), [](const Result &r) { return r.ok; });
}

double Rounds::fps() const
{
	std::vector<double> v;
	for (const Result &r : results)
		v.push_back(r.fps);
	return median(v);
}

long Rounds::growth_kb() const
{
	long growth = 0;
	for (const Result &r : results)
		growth = std::max(growth, r.peak_kb - r.start_kb);
	return growth;
}

long Rounds::peak_kb() const
{
	long peak = 0;
	for (const Result &r : results)
		peak = std::max(peak, r.peak_kb);
	return peak;
}

double ratio(const Rounds &a, const Rounds &b)
{
	std::vector<double> ratios;
	for (std::size_t r = 0; r < a.results.size() && r < b.results.size(); ++r)
		ratios.push_back(a.results[r].fps / b.results[r].fps);
	return median(ratios);
}

} // namespace mirvo::bench
