/* SPDX-License-Identifier: MIT */
/* Built with ThreadSanitizer: asks the platform's queries (the stream list
 * and a channel's maximum framerate) a few times, as a TSan-built
 * application does. Prints "ok" when each was answered. */
#include <mirvo.h>

#include <stdio.h>

int main(void)
{
	int answered = 0;
	for (int i = 0; i < 3; ++i) {
		mirvo_stream_info **list = mirvo_stream_info_get();
		answered += list != NULL;
		mirvo_stream_info_free(list);
		answered += dbus_get_max_framerate(1) != 0;
	}
	puts(answered == 6 ? "ok" : "not answered");
	return answered == 6 ? 0 : 1;
}
