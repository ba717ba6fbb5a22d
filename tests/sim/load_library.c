/* SPDX-License-Identifier: MIT */
/* load_library LIBRARY [SYMBOL]: loads the library as a plugin would and
 * reports it on standard output; with SYMBOL, an int the library sets to
 * non-zero when its constructor finished its work. Status 0 when loaded (and
 * SYMBOL is set), 1 otherwise, 77 when the library is not installed. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char **argv)
{
	if (argc < 2)
		return 2;
	void *library = dlopen(argv[1], RTLD_NOW);
	if (!library) {
		printf("not loaded: %s\n", dlerror());
		return 77;
	}
	if (argc > 2) {
		const int *done = dlsym(library, argv[2]);
		if (!done || !*done) {
			printf("loaded, but its constructor did not finish\n");
			return 1;
		}
	}
	printf("loaded\n");
	return 0;
}
