// mirvo-streams: the C++ interface in a few lines. Lists the camera's streams
// and pulls a few frames from each, printing what arrives.
//
//   mirvo-streams [FRAMES]
#include <mirvo.hpp>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
	int frames = argc > 1 ? std::atoi(argv[1]) : 3;
	mirvo::StreamList streams = mirvo::StreamList::query();
	if (!streams) {
		std::fprintf(stderr, "the camera lists no streams\n");
		return 1;
	}
	int status = 0;
	for (mirvo::StreamList::Entry entry : streams) {
		std::printf("%s %s\n", entry.media_type(), entry.properties() ? entry.properties() : "");
		mirvo::Stream stream = entry.open();
		if (!stream) {
			std::printf("  cannot open it\n");
			status = 1;
			continue;
		}
		for (int i = 0; i < frames; ++i) {
			mirvo::Frame frame = stream.next_frame();
			if (!frame) {
				std::printf("  frame %d did not arrive\n", i + 1);
				status = 1;
				break;
			}
			std::printf("  frame %d: %zu bytes, %ux%u, stride %u, timestamp %llu\n", i + 1,
			            frame.size(), frame.width(), frame.height(), frame.stride(),
			            static_cast<unsigned long long>(frame.timestamp()));
		}
	}
	return status;
}
