// SPDX-License-Identifier: MIT
#include "sim/simulator/launch.h"

#include <elf.h>
#include <fcntl.h>
#include <glib.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>

namespace mirvo::sim {
namespace {

constexpr char kPreloadName[] = "libmirvo_sim_preload.so";

// Whether sanitizer options (TSAN_OPTIONS) name a suppression file: read as
// the runtime reads them, NAME=VALUE flags split at blanks, ',' and ':', a
// value in single or double quotes taken whole. Another flag whose name or
// value merely holds the word names none.
bool names_suppressions(const std::string &options)
{
	auto separator = [](char c) {
		return c == ' ' || c == ',' || c == ':' || c == '\n' || c == '\t' || c == '\r';
	};
	bool named = false;
	std::size_t at = 0;
	while (at < options.size()) {
		if (separator(options[at])) {
			++at;
			continue;
		}
		const std::size_t name_start = at;
		while (at < options.size() && options[at] != '=' && !separator(options[at]))
			++at;
		const std::string name = options.substr(name_start, at - name_start);
		if (at >= options.size() || options[at] != '=')
			continue;
		++at;
		std::string value;
		if (at < options.size() && (options[at] == '\'' || options[at] == '"')) {
			const char quote = options[at++];
			const std::size_t end = options.find(quote, at);
			value = options.substr(at, end == std::string::npos ? std::string::npos : end - at);
			at = end == std::string::npos ? options.size() : end + 1;
		} else {
			const std::size_t value_start = at;
			while (at < options.size() && !separator(options[at]))
				++at;
			value = options.substr(value_start, at - value_start);
		}
		// The last one holds, as in the runtime.
		if (name == "suppressions")
			named = !value.empty();
	}
	return named;
}

// What decides whether a program runs on this machine: class, byte order and
// machine of its ELF header.
struct ElfKind {
	unsigned char elf_class;
	unsigned char data;
	uint16_t machine;
	bool operator==(const ElfKind &other) const
	{
		return elf_class == other.elf_class && data == other.data && machine == other.machine;
	}
};

std::optional<ElfKind> elf_kind(const std::string &path)
{
	FILE *file = std::fopen(path.c_str(), "rb");
	if (!file)
		return std::nullopt;
	unsigned char header[EI_NIDENT + 4];
	bool whole = std::fread(header, 1, sizeof(header), file) == sizeof(header);
	std::fclose(file);
	if (!whole || std::memcmp(header, ELFMAG, SELFMAG) != 0)
		return std::nullopt;
	ElfKind kind{header[EI_CLASS], header[EI_DATA], 0};
	// e_machine follows the two bytes of e_type, in the file's byte order.
	const unsigned char *machine = header + EI_NIDENT + 2;
	kind.machine = kind.data == ELFDATA2MSB ? uint16_t(machine[0] << 8 | machine[1])
	                                        : uint16_t(machine[1] << 8 | machine[0]);
	return kind;
}

struct Emulator {
	ElfKind kind;
	const char *program;
	const char *name;
};

// The machines mirvo-sim can emulate: the camera's.
constexpr Emulator kEmulators[] = {
	{{ELFCLASS32, ELFDATA2LSB, EM_MIPS}, "qemu-mipsel", "32-bit MIPS little-endian"},
};

std::string self_path()
{
	char self[PATH_MAX];
	ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (length <= 0)
		return {};
	self[length] = '\0';
	return self;
}

// The library folder of the installation mirvo-sim runs from, or "" in a
// build tree.
std::string installed_library_folder()
{
	std::string self = self_path();
	if (self.empty())
		return {};
	gchar *bin = g_path_get_dirname(self.c_str());
	gchar *lib = g_build_filename(bin, "..", MIRVO_SIM_LIBDIR, nullptr);
	gchar *library = g_build_filename(lib, "libmirvo.so.0", nullptr);
	gchar *canonical = g_canonicalize_filename(lib, nullptr);
	std::string folder = g_file_test(library, G_FILE_TEST_EXISTS) ? canonical : "";
	g_free(canonical);
	g_free(library);
	g_free(lib);
	g_free(bin);
	return folder;
}

// The camera build of the preload library, installed with libmirvo into the
// private folder of the sysroot's /usr (or /usr/local) library folder.
std::string sysroot_preload(const std::string &sysroot)
{
	for (const char *folder : {"usr/lib/mirvo", "usr/local/lib/mirvo", "usr/lib/mipsel-linux-gnu/mirvo", "lib/mirvo"}) {
		gchar *candidate = g_build_filename(sysroot.c_str(), folder, kPreloadName, nullptr);
		std::string path = candidate;
		g_free(candidate);
		if (g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR))
			return path;
	}
	return {};
}

template <typename T>
bool read_at(int fd, uint64_t offset, T *value)
{
	return pread(fd, value, sizeof(T), static_cast<off_t>(offset)) == static_cast<ssize_t>(sizeof(T));
}

// The libraries a program of this machine names as needed (DT_NEEDED), read
// from its program headers; empty for anything else.
std::vector<std::string> needed_libraries(const std::string &path)
{
	std::vector<std::string> needed;
	int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return needed;
	ElfW(Ehdr) header;
	std::vector<ElfW(Phdr)> segments;
	if (read_at(fd, 0, &header) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
	    header.e_ident[EI_CLASS] == (sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32) &&
	    header.e_phentsize == sizeof(ElfW(Phdr)) && header.e_phnum < 256) {
		segments.resize(header.e_phnum);
		for (std::size_t i = 0; i < segments.size(); ++i)
			if (!read_at(fd, header.e_phoff + i * sizeof(ElfW(Phdr)), &segments[i]))
				segments.clear();
	}
	// A virtual address as an offset in the file, through the loaded segments.
	auto file_offset = [&](uint64_t address, uint64_t *offset) {
		for (const ElfW(Phdr) &segment : segments)
			if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
			    address < segment.p_vaddr + segment.p_filesz) {
				*offset = segment.p_offset + (address - segment.p_vaddr);
				return true;
			}
		return false;
	};
	for (const ElfW(Phdr) &segment : segments) {
		if (segment.p_type != PT_DYNAMIC)
			continue;
		std::vector<uint64_t> names;
		uint64_t strings = 0;
		const std::size_t count = std::min<std::size_t>(segment.p_filesz / sizeof(ElfW(Dyn)), 4096);
		for (std::size_t i = 0; i < count; ++i) {
			ElfW(Dyn) entry;
			if (!read_at(fd, segment.p_offset + i * sizeof(entry), &entry) || entry.d_tag == DT_NULL)
				break;
			if (entry.d_tag == DT_NEEDED)
				names.push_back(entry.d_un.d_val);
			else if (entry.d_tag == DT_STRTAB)
				strings = entry.d_un.d_ptr;
		}
		uint64_t table;
		if (!file_offset(strings, &table))
			break;
		for (uint64_t name : names) {
			char text[256];
			ssize_t n = pread(fd, text, sizeof(text) - 1, static_cast<off_t>(table + name));
			if (n <= 0)
				continue;
			text[n] = '\0';
			needed.emplace_back(text);
		}
		break;
	}
	close(fd);
	return needed;
}

// The sanitizer runtime a program is linked against, which must be the first
// library of the process: "" for none (or one linked into the program).
std::string sanitizer_runtime(const std::string &program)
{
	for (const std::string &library : needed_libraries(program))
		for (const char *runtime : {"libasan.so", "libtsan.so", "liblsan.so", "libhwasan.so",
		                            "libclang_rt.asan", "libclang_rt.tsan", "libclang_rt.hwasan"})
			if (library.rfind(runtime, 0) == 0)
				return library;
	return {};
}

// Removes NAME= from `env` and gives its value, if it was there.
std::optional<std::string> take(std::vector<std::string> &env, const std::string &name)
{
	std::optional<std::string> value;
	for (auto entry = env.begin(); entry != env.end();) {
		if (entry->compare(0, name.size() + 1, name + "=") == 0) {
			value = entry->substr(name.size() + 1);
			entry = env.erase(entry);
		} else {
			++entry;
		}
	}
	return value;
}

} // namespace

Launch::Launch(char **command, std::vector<std::string> env) : env_(std::move(env))
{
	for (char **arg = command; *arg; ++arg)
		args_.emplace_back(*arg);
}

bool Launch::prepare(const char *sysroot, std::string *error)
{
	const std::string &name = args_.at(0);
	std::string program = name;
	if (name.find('/') == std::string::npos) {
		if (gchar *found = g_find_program_in_path(name.c_str())) {
			program = found;
			g_free(found);
		}
	}
	std::optional<ElfKind> kind = elf_kind(program);
	std::optional<ElfKind> own = elf_kind(self_path());
	if (!kind || !own || *kind == *own) {
		// A program built with a sanitizer gets its runtime ahead of the
		// preload library, as the runtime requires. Named as the program
		// names it, the loader finds it where it would.
		std::string runtime = sanitizer_runtime(program);
		if (!runtime.empty()) {
			std::optional<std::string> preload = take(env_, "LD_PRELOAD");
			env_.push_back("LD_PRELOAD=" + runtime + (preload && !preload->empty() ? ":" + *preload : ""));
		}
		// GLib is not built with ThreadSanitizer: its atomics and its own
		// threads look like races to the runtime in every program that uses
		// GDBus, the library's queries among them.
		if (runtime.find("tsan") != std::string::npos && !tsan_suppressions_.empty()) {
			std::optional<std::string> tsan = take(env_, "TSAN_OPTIONS");
			// Options are split at blanks and ':', unless quoted.
			const char quote = tsan_suppressions_.find('\'') == std::string::npos ? '\'' : '"';
			if ((!tsan || !names_suppressions(*tsan)) &&
			    tsan_suppressions_.find(quote) == std::string::npos)
				tsan = (tsan && !tsan->empty() ? *tsan + ":" : std::string()) + "suppressions=" +
				       quote + tsan_suppressions_ + quote;
			if (tsan)
				env_.push_back("TSAN_OPTIONS=" + *tsan);
		}
		// An AddressSanitizer program that COMMAND starts in turn (a script's)
		// finds the preload library ahead of its runtime, which it would
		// refuse. The check guards against a library that replaces the
		// allocator before the runtime; the preload replaces none of it, so
		// the check is left out, unless the caller chose otherwise.
		std::optional<std::string> asan = take(env_, "ASAN_OPTIONS");
		if (!asan || asan->find("verify_asan_link_order") == std::string::npos)
			asan = (asan && !asan->empty() ? *asan + ":" : std::string()) + "verify_asan_link_order=0";
		env_.push_back("ASAN_OPTIONS=" + *asan);
		std::string folder = installed_library_folder();
		if (!folder.empty()) {
			// After the caller's own folders, which come first.
			std::optional<std::string> path = take(env_, "LD_LIBRARY_PATH");
			env_.push_back("LD_LIBRARY_PATH=" + (path && !path->empty() ? *path + ":" : "") + folder);
		}
		return true;
	}

	const Emulator *emulator = nullptr;
	for (const Emulator &candidate : kEmulators)
		if (candidate.kind == *kind)
			emulator = &candidate;
	if (!emulator) {
		*error = name + " is a program for another machine (ELF class " +
		         std::to_string(kind->elf_class) + ", machine " + std::to_string(kind->machine) +
		         "), which mirvo-sim cannot run";
		return false;
	}
	if (!sysroot || !*sysroot)
		sysroot = g_getenv("MIRVO_SYSROOT");
	if (!sysroot || !*sysroot) {
		*error = name + " is a " + emulator->name +
		         " program: name the sysroot it runs in with --sysroot DIR or MIRVO_SYSROOT";
		return false;
	}
	if (!g_file_test(sysroot, G_FILE_TEST_IS_DIR)) {
		*error = std::string("no sysroot at ") + sysroot;
		return false;
	}
	gchar *root = g_canonicalize_filename(sysroot, nullptr);
	std::string root_path = root;
	g_free(root);
	std::string preload = sysroot_preload(root_path);
	if (preload.empty()) {
		*error = "the sysroot " + root_path + " holds no " + kPreloadName +
		         ": install libmirvo built for the camera into it";
		return false;
	}

	// The emulator itself is a program for the PC: it keeps the caller's
	// LD_PRELOAD, and the program it runs gets the camera's preload library
	// ahead of the same list. Its -E settings are split at commas.
	take(env_, "LD_PRELOAD");
	const char *caller_preload = g_getenv("LD_PRELOAD");
	if (caller_preload && *caller_preload)
		env_.push_back(std::string("LD_PRELOAD=") + caller_preload);
	std::string guest_preload = "LD_PRELOAD=" + preload;
	if (caller_preload && *caller_preload)
		guest_preload += std::string(":") + caller_preload;
	if (guest_preload.find(',') != std::string::npos) {
		*error = "cannot hand " + guest_preload + " to " + emulator->program + ": it holds a comma";
		return false;
	}
	std::vector<std::string> emulated = {emulator->program, "-L", root_path, "-E", guest_preload,
	                                     "-0", name, program};
	emulated.insert(emulated.end(), args_.begin() + 1, args_.end());
	args_ = std::move(emulated);
	return true;
}

char **Launch::argv()
{
	argv_.clear();
	for (std::string &arg : args_)
		argv_.push_back(arg.data());
	argv_.push_back(nullptr);
	return argv_.data();
}

} // namespace mirvo::sim
