#include "launch.h"

#include <elf.h>
#include <glib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>

namespace mirvo::sim {
namespace {

constexpr char kPreloadName[] = "libmirvo_sim_preload.so";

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
// sysroot's /usr (or /usr/local) library folder.
std::string sysroot_preload(const std::string &sysroot)
{
	for (const char *folder : {"usr/lib", "usr/local/lib", "usr/lib/mipsel-linux-gnu", "lib"}) {
		gchar *candidate = g_build_filename(sysroot.c_str(), folder, kPreloadName, nullptr);
		std::string path = candidate;
		g_free(candidate);
		if (g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR))
			return path;
	}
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
