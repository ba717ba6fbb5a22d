// SPDX-License-Identifier: MIT
// mirvo-row-cache: the rows of a Y800 frame placed at the library's stride,
// by the library's own placement code and by each hand-written layout client
// of mirvo-bench, over a socket this program emulates in its own memory, so
// that a cache simulator (valgrind's cachegrind, bench/row-cache.sh) sees
// every copy a frame costs on a single-core camera: the daemon's send into
// the socket's memory, the kernel's copy out of it into the frame, and the
// spreading of rows. `mirvo-row-cache --help` lists the options.
//
// The socket holds at most --socket-bytes (the daemon's send buffer); as on
// one processor, the daemon fills it only when the client has taken all of
// it and waits for more, so a receive takes what is queued up to what it
// asks for, and one that must have more waits for the next fill. Each
// receive and scatter receive counts as a system call.
#include "bench/library_placement.h"
#include "bench/row_layouts.h"
#include "src/stream/place_rows.h"
#include "src/stream/row_placement.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace mirvo::bench {
namespace {

// The emulated socket's descriptor: one no open file has here.
constexpr int kSocketFd = 1000;

// The level-2 cache sysconf() reports; LONG_MIN: the C library's own answer.
long g_reported_level2 = LONG_MIN;

// The daemon's side: the frame it sends, and how far it has come; the
// socket's memory and what is queued in it.
struct EmulatedSocket {
	std::vector<unsigned char> frame;
	std::size_t sent = 0;
	std::vector<unsigned char> queue;
	std::size_t head = 0, queued = 0;
	unsigned long calls = 0;
	unsigned long pieces = 0;  // of scatter receives

	// The daemon's send of as much of the frame as the socket holds; false
	// when the whole frame has been sent.
	bool fill()
	{
		const std::size_t n = std::min(queue.size(), frame.size() - sent);
		if (n == 0)
			return false;
		std::memcpy(queue.data(), frame.data() + sent, n);
		sent += n;
		head = 0;
		queued = n;
		return true;
	}

	// Copies up to `length` bytes of what is queued into `to`, waiting for
	// a fill when nothing is; the bytes copied, 0 at the frame's end.
	std::size_t take(unsigned char *to, std::size_t length)
	{
		if (queued == 0 && !fill())
			return 0;
		const std::size_t n = std::min(length, queued);
		std::memcpy(to, queue.data() + head, n);
		head += n;
		queued -= n;
		return n;
	}

	// One receive into the pieces: what is queued, and with MSG_WAITALL
	// the rest as the daemon sends it.
	ssize_t receive(const iovec *list, std::size_t count, int flags)
	{
		++calls;
		if (count > 1)
			pieces += count;
		std::size_t got = 0;
		for (std::size_t i = 0; i < count; ++i) {
			auto *to = static_cast<unsigned char *>(list[i].iov_base);
			std::size_t done = 0;
			while (done < list[i].iov_len) {
				// Without MSG_WAITALL a receive that has something
				// returns rather than wait.
				if (queued == 0 && got > 0 && !(flags & MSG_WAITALL))
					return ssize_t(got);
				const std::size_t n = take(to + done, list[i].iov_len - done);
				if (n == 0)
					return ssize_t(got);
				done += n;
				got += n;
			}
		}
		return ssize_t(got);
	}
};

EmulatedSocket g_socket;

struct Options {
	std::size_t frames = 1;
	std::size_t socket_bytes = 208 * 1024;
	const char *only_case = nullptr;
	const char *client = nullptr;
	bool check = false;
	bool list = false;
};

struct RowCase {
	const char *name;
	uint32_t row_bytes;
	uint32_t height;
};

// The row-placed cases of mirvo-bench, and shorter and longer rows beside
// them for the row lengths the rule turns on.
constexpr RowCase kCases[] = {
	{"Y800 360x640", 360, 640},
	{"Y800 1080x1920", 1080, 1920},
	{"Y800 180x320", 180, 320},
	{"Y800 600x800", 600, 800},
};

unsigned char pattern(std::size_t row, std::size_t x)
{
	return static_cast<unsigned char>(row * 7 + x);
}

// Whether the rows of the frame in `base` are in place, their tails as
// `fill` left them.
bool rows_in_place(const unsigned char *base, const RowCase &c, uint32_t stride,
                   unsigned char fill)
{
	for (uint32_t y = 0; y < c.height; ++y)
		for (uint32_t x = 0; x < stride; ++x)
			if (base[std::size_t(y) * stride + x] != (x < c.row_bytes ? pattern(y, x) : fill))
				return false;
	return true;
}

bool parse_count(const char *value, std::size_t *out, bool zero_ok)
{
	char *end = nullptr;
	errno = 0;
	const unsigned long long n = std::strtoull(value, &end, 10);
	if (errno || end == value || *end || value[0] == '-' || (!zero_ok && n == 0) ||
	    n > (1ull << 40))
		return false;
	*out = std::size_t(n);
	return true;
}

// The layout named `name`: one of mirvo-bench's, or chunk, bounce or drain
// with blocks of any number of KiB ("drain16K").
bool find_plan(const std::string &name, LayoutPlan *plan)
{
	for (const LayoutPlan &p : layout_plans())
		if (p.name() == name) {
			*plan = p;
			return true;
		}
	for (Layout layout : {Layout::Chunk, Layout::Bounce, Layout::Drain}) {
		LayoutPlan p{layout, 1024};
		const std::string prefix = p.name().substr(0, p.name().size() - 2);
		std::size_t kb = 0;
		if (name.size() > prefix.size() + 1 && name.compare(0, prefix.size(), prefix) == 0 &&
		    name.back() == 'K' &&
		    parse_count(name.substr(prefix.size(), name.size() - prefix.size() - 1).c_str(),
		                &kb, false) &&
		    kb <= 1024 * 1024) {
			*plan = {layout, kb * 1024};
			return true;
		}
	}
	return false;
}

// The client named `name` ("lib", or a layout's name) placing `frames`
// frames of case `c`, each in a fresh aligned buffer as the library's
// frames are; false when a frame failed.
bool run(const RowCase &c, const std::string &name, const Options &options, bool *known)
{
	const uint32_t stride = (c.row_bytes + 15) & ~15u;
	const std::size_t size = std::size_t(stride) * c.height;
	g_socket.frame.resize(std::size_t(c.row_bytes) * c.height);
	for (uint32_t y = 0; y < c.height; ++y)
		for (uint32_t x = 0; x < c.row_bytes; ++x)
			g_socket.frame[std::size_t(y) * c.row_bytes + x] = pattern(y, x);
	g_socket.queue.assign(options.socket_bytes, 0);

	const bool library = name == "lib";
	LayoutPlan plan{Layout::Scatter};
	*known = library || find_plan(name, &plan);
	if (!*known)
		return false;
	// The library learns its block from the cache once per stream.
	const uint32_t block = stream::block_bytes_for_this_processor();
	std::vector<unsigned char> scratch(scratch_bytes(plan, c.row_bytes));

	g_socket.calls = 0;
	g_socket.pieces = 0;
	for (std::size_t f = 0; f < options.frames; ++f) {
		g_socket.sent = 0;
		g_socket.queued = 0;
		void *data = nullptr;
		if (posix_memalign(&data, 16, size) != 0)
			return false;
		auto *base = static_cast<unsigned char *>(data);
		if (options.check)
			std::memset(base, 0xa5, size);
		const bool placed =
		    library ? stream::place_rows(kSocketFd, base, c.row_bytes, stride, c.height, block,
		                                 stream::Deadline::never())
		            : place_rows(plan, kSocketFd, base, c.row_bytes, stride, c.height,
		                         scratch.data());
		const bool right = placed && (!options.check || rows_in_place(base, c, stride, 0xa5));
		std::free(data);
		if (!right)
			return false;
	}
	const LayoutPlan own = library_layout({c.row_bytes, stride, c.height, true});
	const double frames = options.frames ? double(options.frames) : 1.0;
	std::printf("%s\t%s\t%zu\t%.2f\t%.1f\t%s\n", c.name, name.c_str(), options.frames,
	            double(g_socket.calls) / frames, double(g_socket.pieces) / frames,
	            own.name().c_str());
	return true;
}

void usage()
{
	std::printf(
	    "Usage: mirvo-row-cache [OPTION]...\n"
	    "Places the rows of Y800 frames at the library's 16-byte stride, by the\n"
	    "library's code or by one of mirvo-bench's layout clients, over a socket\n"
	    "emulated in memory, for a cache simulator to count what a frame costs\n"
	    "(bench/row-cache.sh runs it under cachegrind). Prints, tab-separated, the\n"
	    "case, the client, the frames, the receives and the pieces of scatter\n"
	    "receives per frame, and the layout client that places rows as the library\n"
	    "does with the cache reported.\n"
	    "\n"
	    "Options:\n"
	    "  --client NAME      lib (the library's code) or a layout client's name as\n"
	    "                     mirvo-bench prints it, with blocks of any size for\n"
	    "                     chunk, bounce and drain (drain16K); default lib\n"
	    "  --case TEXT        only the cases whose name contains TEXT; default all\n"
	    "  --frames N         frames per case; default 1\n"
	    "  --level2 BYTES     the level-2 cache sysconf() reports to the library's\n"
	    "                     rule (0: none, as on the camera); default the C\n"
	    "                     library's answer\n"
	    "  --socket-bytes N   bytes the socket holds at once; default 212992\n"
	    "  --check            check every frame's rows and tails\n"
	    "  --list             print the cases and the clients, and exit\n"
	    "  -h, --help         print this help and exit\n"
	    "\n"
	    "Exit status: 0 every frame placed, 1 a frame failed or the client is\n"
	    "unknown, 2 the command line was not understood.\n");
}

// -1 to go on, or the exit status.
int parse(int argc, char **argv, Options *options)
{
	for (int i = 1; i < argc; ++i) {
		const std::string arg = argv[i];
		if (arg == "-h" || arg == "--help") {
			usage();
			return 0;
		}
		if (arg == "--check" || arg == "--list") {
			(arg == "--check" ? options->check : options->list) = true;
			continue;
		}
		if (i + 1 >= argc) {
			std::fprintf(stderr, "mirvo-row-cache: '%s' is unknown or needs a value\n",
			             arg.c_str());
			return 2;
		}
		const char *value = argv[++i];
		std::size_t n = 0;
		bool ok = true;
		if (arg == "--client")
			options->client = value;
		else if (arg == "--case")
			options->only_case = value;
		else if (arg == "--frames")
			ok = parse_count(value, &options->frames, true);
		else if (arg == "--socket-bytes")
			ok = parse_count(value, &options->socket_bytes, false);
		else if (arg == "--level2")
			ok = parse_count(value, &n, true) && n <= LONG_MAX &&
			     ((g_reported_level2 = long(n)), true);
		else {
			std::fprintf(stderr, "mirvo-row-cache: unknown option '%s'\n", arg.c_str());
			return 2;
		}
		if (!ok) {
			std::fprintf(stderr, "mirvo-row-cache: bad value '%s' for %s\n", value,
			             arg.c_str());
			return 2;
		}
	}
	return -1;
}

int main_with(const Options &options)
{
	if (options.list) {
		for (const RowCase &c : kCases)
			std::printf("case\t%s\n", c.name);
		std::printf("client\tlib\n");
		for (const LayoutPlan &p : layout_plans())
			std::printf("client\t%s\n", p.name().c_str());
		return 0;
	}
	const std::string client = options.client ? options.client : "lib";
	for (const RowCase &c : kCases) {
		if (options.only_case && !std::strstr(c.name, options.only_case))
			continue;
		bool known = false;
		if (!run(c, client, options, &known)) {
			std::fprintf(stderr, "mirvo-row-cache: %s: %s\n", c.name,
			             known ? "a frame was not placed" : "no such client");
			return 1;
		}
	}
	return 0;
}

} // namespace
} // namespace mirvo::bench

// The socket calls the placement makes, on the emulated socket; the only
// descriptor there is.
extern "C" ssize_t recv(int fd, void *buffer, size_t length, int flags)
{
	if (fd != mirvo::bench::kSocketFd) {
		errno = EBADF;
		return -1;
	}
	const iovec piece{buffer, length};
	return mirvo::bench::g_socket.receive(&piece, 1, flags);
}

extern "C" ssize_t recvmsg(int fd, msghdr *message, int flags)
{
	if (fd != mirvo::bench::kSocketFd) {
		errno = EBADF;
		return -1;
	}
	return mirvo::bench::g_socket.receive(message->msg_iov, message->msg_iovlen, flags);
}

// The level-2 cache the rule is told of, as the test suite fakes it.
extern "C" long sysconf(int name) noexcept
{
	if (name == _SC_LEVEL2_CACHE_SIZE && mirvo::bench::g_reported_level2 != LONG_MIN)
		return mirvo::bench::g_reported_level2;
	using Sysconf = long (*)(int);
	static const auto real = reinterpret_cast<Sysconf>(dlsym(RTLD_NEXT, "sysconf"));
	return real ? real(name) : -1;
}

int main(int argc, char **argv)
{
	mirvo::bench::Options options;
	const int status = mirvo::bench::parse(argc, argv, &options);
	return status >= 0 ? status : mirvo::bench::main_with(options);
}
