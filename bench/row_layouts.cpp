// SPDX-License-Identifier: MIT
#include "bench/row_layouts.h"

#include "src/stream/receive.h"
#include "src/stream/row_placement.h"
#include "src/stream/row_tail.h"
#include "src/stream/safe_io.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace mirvo::bench {
namespace {

using stream::copy_tail;

// Rows of a block: for Chunk as the library counts them (no more than keep
// their tails in the block's bytes, 64 KiB at most), otherwise as many as
// fill it.
std::size_t rows_per_block(const LayoutPlan &plan, uint32_t row_bytes, uint32_t stride)
{
	if (plan.layout == Layout::Chunk)
		return stream::rows_per_block(row_bytes, stride, uint32_t(plan.chunk_bytes));
	return std::max<std::size_t>(1, plan.chunk_bytes / row_bytes);
}

} // namespace

std::size_t scratch_bytes(const LayoutPlan &plan, uint32_t row_bytes)
{
	return std::max<std::size_t>(plan.chunk_bytes, row_bytes) +
	       (rows_per_block(plan, row_bytes, row_bytes) + 1) * 16;
}

namespace {

// As many rows a call as the library's list of pieces holds.
using stream::kRowsPerReceive;

bool place_scatter(int fd, unsigned char *base, uint32_t row_bytes, uint32_t stride,
                   uint32_t height)
{
	iovec pieces[kRowsPerReceive];
	for (uint32_t row = 0; row < height;) {
		const uint32_t count = std::min<uint32_t>(height - row, kRowsPerReceive);
		for (uint32_t i = 0; i < count; ++i) {
			pieces[i].iov_base = base + std::size_t(row + i) * stride;
			pieces[i].iov_len = row_bytes;
		}
		// Without a limit the library's receive blocks in one scatter
		// receive with MSG_WAITALL, going on over short counts.
		if (stream::receive_pieces(fd, pieces, count, stream::Deadline::never()).outcome !=
		    stream::IoOutcome::kDone)
			return false;
		row += count;
	}
	return true;
}

// Rows packed from `block` moved to their places `stride` apart, from the
// last to the first (each one's place is at or beyond where it lies).
void spread(unsigned char *block, uint32_t row_bytes, uint32_t stride, std::size_t rows)
{
	for (std::size_t j = rows; j-- > 1;)
		std::memmove(block + j * stride, block + j * row_bytes, row_bytes);
}

// The whole payload at once, the tails of every row kept in memory of the
// frame's own.
bool place_spread(int fd, unsigned char *base, uint32_t row_bytes, uint32_t stride,
                  uint32_t height)
{
	const uint32_t tail = stride - row_bytes;
	std::vector<unsigned char> tails(std::size_t(height) * tail);
	for (std::size_t j = 0; j + 1 < height; ++j)
		copy_tail(&tails[j * tail], base + j * stride + row_bytes, tail);
	if (!receive_all(fd, base, std::size_t(row_bytes) * height))
		return false;
	for (std::size_t j = height; j-- > 1;) {
		std::memmove(base + j * stride, base + j * row_bytes, row_bytes);
		copy_tail(base + (j - 1) * stride + row_bytes, &tails[(j - 1) * tail], tail);
	}
	return true;
}

bool place_chunks(const LayoutPlan &plan, int fd, unsigned char *base, uint32_t row_bytes,
                  uint32_t stride, uint32_t height, unsigned char *tails)
{
	const uint32_t tail = stride - row_bytes;
	const std::size_t per_block = rows_per_block(plan, row_bytes, stride);
	for (uint32_t row = 0; row < height;) {
		const std::size_t rows = std::min<std::size_t>(height - row, per_block);
		unsigned char *block = base + std::size_t(row) * stride;
		// The packed rows cover the tails of all but the block's last row.
		for (std::size_t j = 0; j + 1 < rows; ++j)
			copy_tail(tails + j * tail, block + j * stride + row_bytes, tail);
		if (!receive_all(fd, block, rows * row_bytes))
			return false;
		for (std::size_t j = rows; j-- > 1;) {
			std::memmove(block + j * stride, block + j * row_bytes, row_bytes);
			copy_tail(block + (j - 1) * stride + row_bytes, tails + (j - 1) * tail, tail);
		}
		row += uint32_t(rows);
	}
	return true;
}

bool place_bounced(const LayoutPlan &plan, int fd, unsigned char *base, uint32_t row_bytes,
                   uint32_t stride, uint32_t height, unsigned char *bounce)
{
	const std::size_t per_block = rows_per_block(plan, row_bytes, stride);
	for (uint32_t row = 0; row < height;) {
		const std::size_t rows = std::min<std::size_t>(height - row, per_block);
		if (!receive_all(fd, bounce, rows * row_bytes))
			return false;
		unsigned char *place = base + std::size_t(row) * stride;
		for (std::size_t j = 0; j < rows; ++j)
			std::memcpy(place + j * stride, bounce + j * row_bytes, row_bytes);
		row += uint32_t(rows);
	}
	return true;
}

// Receives what has arrived, up to the cap, at the place of the next row
// still short (`done` bytes of it there), and spreads the rows it completes
// from the last to the first while they are in cache, putting back the
// tails the packed bytes covered.
bool place_drained(const LayoutPlan &plan, int fd, unsigned char *base, uint32_t row_bytes,
                   uint32_t stride, uint32_t height)
{
	const uint32_t tail = stride - row_bytes;
	const std::size_t payload = std::size_t(row_bytes) * height;
	const std::size_t cap = plan.chunk_bytes ? std::max<std::size_t>(plan.chunk_bytes, row_bytes)
	                                         : payload;
	std::vector<unsigned char> tails((cap / row_bytes + 2) * tail);
	std::size_t received = 0;  // payload bytes in place or packed
	uint32_t row = 0;          // the first row not wholly in place
	std::size_t done = 0;      // bytes of it in place
	while (received < payload) {
		unsigned char *start = base + std::size_t(row) * stride;
		const std::size_t want = std::min(cap, payload - received);
		// Rows whose tails the packed bytes may cover.
		const std::size_t covered = std::min<std::size_t>((done + want) / row_bytes, height - row);
		for (std::size_t j = 0; j < covered; ++j)
			std::memcpy(&tails[j * tail], start + j * stride + row_bytes, tail);
		ssize_t got = ::recv(fd, start + done, want, 0);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			return false;
		received += std::size_t(got);
		const std::size_t packed = done + std::size_t(got);
		const std::size_t rows = packed / row_bytes;
		const std::size_t part = packed % row_bytes;
		if (part && rows)
			std::memmove(start + rows * stride, start + rows * row_bytes, part);
		for (std::size_t j = rows; j-- > 1;)
			std::memmove(start + j * stride, start + j * row_bytes, row_bytes);
		for (std::size_t j = 0; j < rows && j < covered; ++j)
			std::memcpy(start + j * stride + row_bytes, &tails[j * tail], tail);
		row += uint32_t(rows);
		done = part;
	}
	return true;
}

} // namespace

std::string LayoutPlan::name() const
{
	const std::string size = std::to_string(chunk_bytes / 1024) + "K";
	switch (layout) {
	case Layout::Scatter:
		return "scatter";
	case Layout::Spread:
		return "spread";
	case Layout::Overwrite:
		return "overwrite";
	case Layout::Chunk:
		return "chunk" + size;
	case Layout::Bounce:
		return "bounce" + size;
	case Layout::Drain:
		return chunk_bytes ? "drain" + size : "drain";
	}
	return "?";
}

std::vector<LayoutPlan> layout_plans()
{
	return {
		{Layout::Scatter},
		{Layout::Spread},
		{Layout::Overwrite},
		{Layout::Chunk, 8192},
		{Layout::Chunk, 16384},
		{Layout::Chunk, 32768},
		{Layout::Chunk, 65536},
		{Layout::Chunk, 131072},
		{Layout::Bounce, 16384},
		{Layout::Chunk, 262144},
		{Layout::Chunk, 524288},
		{Layout::Drain, 32768},
		{Layout::Drain, 65536},
		{Layout::Drain, 131072},
		{Layout::Drain, 262144},
		{Layout::Drain, 524288},
		{Layout::Drain, 0},
	};
}

bool receive_all(int fd, void *buffer, std::size_t length)
{
	return stream::safe_recv(fd, buffer, length, MSG_WAITALL) == static_cast<int>(length);
}

bool place_rows(const LayoutPlan &plan, int fd, unsigned char *base, uint32_t row_bytes,
                uint32_t stride, uint32_t height, unsigned char *scratch)
{
	switch (plan.layout) {
	case Layout::Scatter:
		return place_scatter(fd, base, row_bytes, stride, height);
	case Layout::Spread:
		return place_spread(fd, base, row_bytes, stride, height);
	case Layout::Overwrite:
		if (!receive_all(fd, base, std::size_t(row_bytes) * height))
			return false;
		spread(base, row_bytes, stride, height);
		return true;
	case Layout::Chunk:
		return place_chunks(plan, fd, base, row_bytes, stride, height, scratch);
	case Layout::Bounce:
		return place_bounced(plan, fd, base, row_bytes, stride, height, scratch);
	case Layout::Drain:
		return place_drained(plan, fd, base, row_bytes, stride, height);
	}
	return false;
}

} // namespace mirvo::bench
