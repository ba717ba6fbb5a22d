/* SPDX-License-Identifier: MIT */
/**
 * @file
 * libmirvo: frames, stream lists, resolution lists and native images for
 * applications on the camera.
 *
 * The header is ordered by object: the library's version, streams, frames,
 * the stream list, the maximum framerate, the resolution lists, the
 * exact-length I/O routines, the native session and the platform handle.
 *
 * Conventions that hold for every function below:
 *  1. Every object handed out has exactly one release function, and every
 *     release function accepts NULL and then does nothing.
 *  2. A function reports failure by its result alone, as the table below
 *     says. A NULL pointer argument is accepted everywhere: accessors return
 *     0 (NULL where they return a pointer), and every other function fails
 *     as it says.
 *  3. The reason for a failure, where there is one, goes to the system log
 *     through syslog() at error or warning priority, under the program's own
 *     identity, facility and log mask: the library never opens the log
 *     itself. The environment variable MIRVO_LOG, read at each line, sends
 *     the lines elsewhere: "stderr" to standard error instead, as
 *     "PROGRAM[PID]: PRIORITY: TEXT" (for example
 *     "my-app[4242]: warning: Invalid media type!"), "both" to both; unset,
 *     "syslog" or any other value leaves them in the system log.
 *  4. The library starts no threads, takes no locks and keeps no global
 *     state; there is no initialisation or shutdown call. Only GLib, which
 *     the D-Bus queries use, starts threads of its own at the first query.
 *  5. A handle is used by one thread at a time; different handles are
 *     independent.
 *  6. Channels are numbered from 1.
 *  7. Every pointer or descriptor handed out says who owns it, in the same
 *     words throughout: "owned by the caller; free with ..." when the caller
 *     releases it, "owned by ...; valid until ..." when it is lent and must
 *     not be released. Handles, records, lists and text come from the GLib
 *     allocator, frame payload from the system allocator and the resolution
 *     lists from the platform's library: release each only with the
 *     function its description names.
 *  8. Every function says under "Waits:" what it can wait for and for how
 *     long at most, and "Waits: nothing" when it never blocks.
 *  9. Every function and type says in which release it came ("Since 0.1",
 *     "Since 0.2", "Since 0.3"). The version nodes of the library's symbols
 *     are listed in its version script; the header does not group by them.
 *
 * What a failure returns:
 * | The function returns | On failure |
 * |---|---|
 * | a handle, record, list, text or buffer | NULL |
 * | yes or no: mirvo_connect(), mirvo_stream_failed() | 0 from mirvo_connect(), 1 from mirvo_stream_failed() |
 * | a byte count, a status or a descriptor: safe_recv(), safe_read(), safe_send(), mirvo_start_native(), mirvo_close_native(), mirvo_get_stream_fd() | a negated errno value (-EINVAL, -EPIPE, ...); -1 from mirvo_get_stream_fd() |
 * | a value read from the platform or a record: dbus_get_max_framerate(), mirvo_platform_get_max_framerate(), the accessors | 0, for "unknown" |
 * | an open that says why: mirvo_open_stream_full() | NULL, and its mirvo_open_result holds the reason (a mirvo_open_error value, the system's errno, the daemon's reply) |
 *
 * The reference's main page describes what a program needs beyond each
 * call: how the waits are bounded, how the D-Bus queries and the platform
 * handle use the bus and GLib, what fork(), descriptors and exhausted memory
 * do, and the names that the header and the library share with the program.
 *
 * The header needs only a C99 compiler and is usable from C++ (mirvo.hpp is
 * a C++17 layer over it).
 */
#ifndef MIRVO_H
#define MIRVO_H

#include <stddef.h>
#include <stdint.h>

#if defined(MIRVO_BUILDING) && defined(__GNUC__)
#define MIRVO_EXPORT __attribute__((visibility("default")))
#else
/** Marks a function the library exports; empty outside the library's own build. */
#define MIRVO_EXPORT
#endif

#ifdef __cplusplus
/** noexcept for C++ callers, nothing for C: no function of the library throws. */
#define MIRVO_NOEXCEPT noexcept
#else
#define MIRVO_NOEXCEPT
#endif

#if defined(__GNUC__) && !defined(MIRVO_BUILDING)
#define MIRVO_DEPRECATED __attribute__((deprecated))
#else
/** Marks a retired function: compilers that can warn about its use do. */
#define MIRVO_DEPRECATED
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/**
 * @name The library's version
 * The version of this header. A program built against it runs with any
 * libmirvo.so.0 of the same major version and this minor version or a later
 * one; mirvo_version() tells which one it runs with.
 * @{
 */
/** The major version: changes only with the soname (libmirvo.so.0). @since 0.2 */
#define MIRVO_VERSION_MAJOR 0
/** The minor version: grows with every release that adds to the interface. @since 0.2 */
#define MIRVO_VERSION_MINOR 3
/** The micro version: grows with every release that only mends. @since 0.2 */
#define MIRVO_VERSION_MICRO 0
/**
 * A version as one number, ordered as versions are: (major << 16) | (minor << 8) | micro.
 * @since 0.2
 */
#define MIRVO_VERSION_ENCODE(major, minor, micro) \
	((((uint32_t)(major)) << 16) | (((uint32_t)(minor)) << 8) | ((uint32_t)(micro)))
/** This header's version as one number, comparable with mirvo_version(). @since 0.2 */
#define MIRVO_VERSION_NUMBER MIRVO_VERSION_ENCODE(MIRVO_VERSION_MAJOR, MIRVO_VERSION_MINOR, MIRVO_VERSION_MICRO)

/**
 * The version of the library the program runs with, which may be later than
 * the header it was built with (MIRVO_VERSION_NUMBER).
 *
 * Waits: nothing.
 *
 * @return MIRVO_VERSION_ENCODE(major, minor, micro) of the library.
 * @since 0.2
 */
MIRVO_EXPORT uint32_t mirvo_version(void) MIRVO_NOEXCEPT;

/**
 * The version of the library the program runs with, as text.
 *
 * Waits: nothing.
 *
 * @return "MAJOR.MINOR.MICRO", for example "0.3.0": owned by the library;
 *         valid until the library is unloaded. Never NULL.
 * @since 0.2
 */
MIRVO_EXPORT const char *mirvo_version_string(void) MIRVO_NOEXCEPT;
/** @} */

/* ------------------------------------------------------------------------ */
/**
 * @name Streams
 * A session with the platform streaming daemon, from which frames are asked
 * for one at a time.
 *
 * Opening and frame calls come in three forms: one that waits for the daemon
 * without limit, one bounded by a time-out in milliseconds (negative: no
 * limit), and one that also ends its wait when a descriptor of the caller's
 * becomes readable (the descriptor of a GCancellable,
 * g_cancellable_get_fd(), or an eventfd or pipe).
 *
 * That descriptor only ends waits: nothing is read from it, so it stays
 * readable until its owner resets it, and a call that needs no wait (a
 * frame that has all arrived) is not ended by it. A descriptor that has hung
 * up ends a wait alike. -1 is no descriptor; any other value that is no open
 * descriptor (closed, or below -1) is refused: mirvo_open_stream_full()
 * fails with MIRVO_OPEN_BAD_ARGUMENT, and mirvo_get_frame_full() fails the
 * stream (NULL with mirvo_stream_failed() 1, nothing sent). Close or replace
 * the descriptor only while no call waits on it: a wait under way goes on
 * watching what the descriptor was when it began (the kernel holds on to
 * it), so it ends only at its time-out, or never without one; a call that
 * finds it closed between two waits fails the stream as above.
 * @{
 */

/** A session with the streaming daemon. @since 0.1 */
typedef struct mirvo_stream mirvo_stream;

/* Media types accepted by mirvo_open_stream() (exact, case-sensitive). */

/** Motion JPEG frames: each frame's payload is one whole JPEG picture. @since 0.1 */
#define IMAGE_JPEG "image/jpeg"
/** H.264 video frames. @since 0.1 */
#define VIDEO_H264 "video/x-h264"
/** Uncompressed frames; with sdk_format=Y800 the rows are 16-byte aligned. @since 0.1 */
#define IMAGE_UNCOMPRESSED "video/x-raw-yuv"

/**
 * Open a stream on the platform streaming daemon.
 *
 * @p media_props is text of key=value items joined by '&'. Two keys are
 * honoured by the library itself: "sdk_burst-length" (a value of 2 or more
 * makes every mirvo_get_frame() fail) and "sdk_format" (only with
 * IMAGE_UNCOMPRESSED; a value starting with Y800 lays frame rows out at a
 * 16-byte-aligned stride). Every item is passed on to the daemon, with two
 * rewrites the daemon expects, both found by searching the whole text (so
 * also inside another item's key or value): the last "sdk_format" becomes
 * "videoformat" (with what stands between it and the next '=' dropped), and
 * then the last "Y800" becomes "GRAY8".
 *
 * Waits: without limit, for the daemon to accept the connection and send
 * its reply (mirvo_open_stream_timeout() bounds the wait). Signals that
 * arrive meanwhile do not end the wait.
 *
 * @param media_type IMAGE_JPEG, VIDEO_H264 or IMAGE_UNCOMPRESSED; NULL is
 *        refused ("Invalid media type!").
 * @param media_props the properties, possibly empty (""); NULL is refused
 *        ("Invalid media properties!").
 * @return a new stream: owned by the caller; free with mirvo_close_stream().
 *         NULL when the media type or properties are refused (logged at
 *         warning priority) or the daemon session could not be opened.
 * @since 0.1
 */
MIRVO_EXPORT mirvo_stream *mirvo_open_stream(const char *media_type,
                                             const char *media_props) MIRVO_NOEXCEPT;

/**
 * Open a stream like mirvo_open_stream(), but give up after @p timeout_ms
 * milliseconds (negative: no limit) when the daemon does not answer, or
 * answers only in part; a daemon that accepts no more connections fails the
 * call at once.
 *
 * Waits: at most @p timeout_ms, for the daemon's reply.
 *
 * @return as mirvo_open_stream(): a new stream: owned by the caller; free
 *         with mirvo_close_stream(). NULL on failure, time-out included,
 *         with nothing left open.
 * @since 0.1
 */
MIRVO_EXPORT mirvo_stream *mirvo_open_stream_timeout(const char *media_type,
                                                     const char *media_props,
                                                     int timeout_ms) MIRVO_NOEXCEPT;

/**
 * Why mirvo_open_stream_full() failed.
 * @since 0.2
 */
typedef enum mirvo_open_error {
	MIRVO_OPEN_OK = 0,       /**< the stream is open */
	MIRVO_OPEN_BAD_ARGUMENT, /**< the media type or the properties were refused (logged as by
	                              mirvo_open_stream()), too long properties included, with
	                              a daemon running or not; or cancel_fd is neither -1 nor an
	                              open descriptor */
	MIRVO_OPEN_NO_DAEMON,    /**< nothing listens on the daemon's socket (absent, or not
	                              started) */
	MIRVO_OPEN_BUSY,         /**< the daemon accepts no more connections (its listen queue is
	                              full) */
	MIRVO_OPEN_REFUSED,      /**< the daemon answered, but not "OK": the result's reply holds
	                              its answer */
	MIRVO_OPEN_TIMED_OUT,    /**< no whole answer within the time-out */
	MIRVO_OPEN_CANCELLED,    /**< cancel_fd became readable first */
	MIRVO_OPEN_NO_MEMORY,    /**< an allocation failed (logged at error priority) */
	MIRVO_OPEN_FAILED        /**< the connection failed otherwise (hang-up, reset, out of
	                              descriptors): the result's sys_errno says how, 0 for a
	                              daemon that hung up before its whole answer */
} mirvo_open_error;

/**
 * What mirvo_open_stream_full() found.
 * @since 0.2
 */
typedef struct mirvo_open_result {
	int32_t error;     /**< a mirvo_open_error value */
	int32_t sys_errno; /**< errno of the system call that failed, else 0 (ENOMEM with
	                        MIRVO_OPEN_NO_MEMORY) */
	char reply[68];    /**< the daemon's answer as text, NUL-terminated: printable ASCII as
	                        it is, other bytes and the backslash escaped as \\xNN, the NUL
	                        bytes that pad the answer left out; empty when it gave none.
	                        For a stream that opened, its answer rendered the same
	                        way, which begins "OK": exactly "OK" for the daemon's usual
	                        answer ("OK" padded with NUL bytes), else with what the
	                        daemon put after it (say "OK, stream 17   ", or "OK\\x0a"
	                        for "OK\\n" padded with NUL bytes). */
} mirvo_open_result;

/**
 * Open a stream like mirvo_open_stream_timeout(), and also end the wait for
 * the daemon's reply when @p cancel_fd (0 or more; -1 for none) becomes
 * readable (MIRVO_OPEN_CANCELLED). With a time-out or a @p cancel_fd, a
 * daemon that accepts no more connections fails the call at once
 * (MIRVO_OPEN_BUSY); with neither, the call waits as mirvo_open_stream()
 * does.
 *
 * Waits: at most @p timeout_ms (negative: no limit), and only until
 * @p cancel_fd is readable, for the daemon's reply.
 *
 * @param media_type as for mirvo_open_stream().
 * @param media_props as for mirvo_open_stream().
 * @param timeout_ms the longest wait for the daemon, in milliseconds;
 *        negative: no limit.
 * @param cancel_fd a descriptor whose readability ends the wait, or -1.
 * @param result NULL, or where to say what the open found: filled on success
 *        (MIRVO_OPEN_OK) and on failure.
 * @return as mirvo_open_stream(): a new stream: owned by the caller; free
 *         with mirvo_close_stream(). NULL on failure, with nothing left
 *         open.
 * @since 0.2
 */
MIRVO_EXPORT mirvo_stream *mirvo_open_stream_full(const char *media_type,
                                                  const char *media_props, int timeout_ms,
                                                  int cancel_fd,
                                                  mirvo_open_result *result) MIRVO_NOEXCEPT;

/**
 * A fixed English sentence for @p error, a mirvo_open_error value.
 *
 * Waits: nothing.
 *
 * @return the sentence (one sentence for all values it does not know):
 *         owned by the library; valid until the library is unloaded. Never
 *         NULL.
 * @since 0.2
 */
MIRVO_EXPORT const char *mirvo_open_error_text(int32_t error) MIRVO_NOEXCEPT;

/**
 * Make a stream handle for a daemon session that the caller has already
 * opened on @p fd. The media type and properties are checked exactly as by
 * mirvo_open_stream() (NULL for either is refused the same way), but nothing
 * is sent on @p fd.
 *
 * Adopting puts @p fd into the state of a socket the library connected
 * itself, which its calls assume: blocking (O_NONBLOCK cleared) and with no
 * receive or send time-out (SO_RCVTIMEO and SO_SNDTIMEO cleared), whatever
 * the caller had set.
 *
 * Waits: nothing (nothing is sent or received on @p fd).
 *
 * @return a new stream: owned by the caller; free with mirvo_close_stream().
 *         The stream owns @p fd from then on: mirvo_close_stream() ends the
 *         session on it and closes it. NULL when the arguments are refused;
 *         @p fd is then left untouched, open and the caller's.
 * @since 0.1
 */
MIRVO_EXPORT mirvo_stream *mirvo_get_open_stream(const char *media_type,
                                                 const char *media_props,
                                                 int fd) MIRVO_NOEXCEPT;

/**
 * Open the daemon session for @p stream: connect to the daemon's socket, send
 * "OPEN <source> <props>\n" and accept a 16-byte reply beginning "OK". The
 * socket is stored in @p stream. An open command longer than 1023 bytes is not
 * sent: the properties are too long (logged at warning priority). Neither
 * @p source nor @p props may hold a line feed, which would end the command
 * early (refused and logged at warning priority). Both refusals come before
 * anything is connected, whether a daemon runs or not.
 *
 * This reconnects @p stream: a socket it already holds (an open session, or
 * the descriptor adopted by mirvo_get_open_stream()) is closed first, without
 * a close command, whatever the outcome.
 *
 * Waits: as mirvo_open_stream(), without limit, for the daemon to accept the
 * connection and send its reply; nothing for the refusals above.
 *
 * @return 1 when the session is open, 0 otherwise: then nothing is left open
 *         and mirvo_get_stream_fd() gives -1. 0 also for a NULL @p stream,
 *         which is left alone, and for a NULL @p source or @p props, when no
 *         connection is tried (a socket the stream held is closed as above).
 * @since 0.1
 */
MIRVO_EXPORT int mirvo_connect(mirvo_stream *stream, const char *source,
                               const char *props) MIRVO_NOEXCEPT;

/**
 * The daemon socket of @p stream, to watch for readability (poll(),
 * g_unix_fd_add(), epoll) while a frame is asked for; see
 * mirvo_get_frame_timeout().
 *
 * Do not read from it, and do not change its options or flags (O_NONBLOCK,
 * SO_RCVTIMEO and the like): a receive that then ends early leaves the
 * session out of step, and later frames come back broken or stale. The
 * library sets and clears the socket's receive time-out itself while its
 * calls wait (the reference's main page tells how).
 *
 * Waits: nothing.
 *
 * @return the socket: owned by @p stream; valid until mirvo_close_stream()
 *         or mirvo_connect() on @p stream. -1 for NULL.
 * @since 0.1
 */
MIRVO_EXPORT int mirvo_get_stream_fd(const mirvo_stream *stream) MIRVO_NOEXCEPT;

/**
 * Whether @p stream must be closed and opened again.
 *
 * Waits: nothing.
 *
 * @return 1 when @p stream has failed and must be closed and opened again
 *         (its daemon has gone, a frame message was cut or stalled past a
 *         time-out, three frame messages in a row gave no frame by their
 *         headers, its session could not be connected, or its burst length
 *         refuses every frame request), and for NULL; 0 while it is usable.
 * @since 0.1
 */
MIRVO_EXPORT int mirvo_stream_failed(const mirvo_stream *stream) MIRVO_NOEXCEPT;

/**
 * End the daemon session, close the socket and release @p stream. The socket
 * is closed even when the daemon has gone away; that outcome is not reported.
 * NULL is ignored.
 *
 * Waits: nothing. A close command that the socket has no room for (the
 * daemon does not read it) is dropped, and the daemon sees the session end
 * when the socket closes.
 * @since 0.1
 */
MIRVO_EXPORT void mirvo_close_stream(mirvo_stream *stream) MIRVO_NOEXCEPT;
/** @} */

/* ------------------------------------------------------------------------ */
/**
 * @name Frames
 * Frames asked for on a stream, and the frame records they arrive in.
 *
 * Waiting for frames with a time-out, and in an event loop:
 *   - Waiting at most T for a frame: mirvo_get_frame_timeout(stream, T).
 *     NULL with mirvo_stream_failed() 0 is a time-out: call again (with any
 *     time-out, or mirvo_get_frame()) and the frame asked for comes then.
 *   - An event loop: mirvo_get_frame_timeout(stream, 0) asks for a frame and
 *     returns at once; watch mirvo_get_stream_fd(stream) for readability;
 *     when it is readable, mirvo_get_frame_timeout(stream, T) takes the
 *     frame, T bounding only the rest of its message; repeat.
 *   - A stream with mirvo_stream_failed() 1 must be closed and opened again.
 * @{
 */

/** One frame received from the streaming daemon. @since 0.1 */
typedef struct mirvo_frame mirvo_frame;
/** Retired; no function produces one any more. @since 0.1 */
typedef struct mirvo_burst mirvo_burst;

/**
 * Ask the daemon for the next frame of @p stream and receive it.
 *
 * For streams opened with sdk_format=Y800 the row length is learnt from the
 * first frame (size / height) and kept; rows are placed at that length
 * rounded up to 16 bytes, in 16-byte-aligned memory, and the bytes between
 * a row's end and the stride are left as allocated.
 *
 * Waits: without limit, for the whole frame message (a daemon that stalls
 * keeps the call waiting; mirvo_get_frame_timeout() bounds the wait). When a
 * mirvo_get_frame_timeout() call timed out before, its request is still
 * outstanding: this call receives that frame and sends no request.
 *
 * @return a new frame: owned by the caller; free with mirvo_frame_free(). It
 *         does not depend on @p stream and may outlive it. NULL on failure,
 *         which is not logged: a burst length of 2 or more (nothing is sent),
 *         a daemon gone or hanging up within the frame, a frame without
 *         payload, a frame whose memory cannot be allocated, or a Y800 frame
 *         whose payload is not whole rows of the learnt length (in the last
 *         two cases its payload is read and dropped, so that the next frame
 *         arrives whole). NULL for NULL. Memory for the payload is taken
 *         as it arrives: 16 MiB at once at most, growing beyond that only
 *         as the payload fills it, so that a header announcing more than the
 *         daemon sends commits little; a Y800 stream whose first frame
 *         gives rows longer than 16 MiB (16777216 bytes) learns no row length
 *         from it, and that frame is read and dropped as one whose header
 *         does not fit. Once the daemon has gone or a
 *         frame message was cut, mirvo_stream_failed() is 1 and frame calls
 *         fail at once. The same holds after three frame messages in a row
 *         whose headers give no frame (no payload, no rows, or not whole rows
 *         of the learnt length): so a stream whose first Y800 frame taught a
 *         row length that its later frames do not have gives no frame again.
 *
 * Walking the rows of either kind of frame: aligned frames (sdk_format=Y800)
 * have mirvo_frame_stride() bytes from one row to the next; plain frames have
 * stride 0 and the payload as the daemon sent it, which for raw Y800 is
 * packed rows of mirvo_frame_width() bytes.
 * @code
 * const uint8_t *data = mirvo_frame_data(frame);
 * uint32_t stride = mirvo_frame_stride(frame);
 * size_t pitch = stride ? stride : mirvo_frame_width(frame);
 * for (uint32_t y = 0; y < mirvo_frame_height(frame); ++y) {
 *         const uint8_t *row = data + y * pitch;   // mirvo_frame_width() pixels
 * }
 * @endcode
 * @since 0.1
 */
MIRVO_EXPORT mirvo_frame *mirvo_get_frame(mirvo_stream *stream) MIRVO_NOEXCEPT;

/**
 * Ask for the next frame of @p stream, unless a request is outstanding
 * already, and wait at most @p timeout_ms milliseconds for it (negative: no
 * limit). With 0 nothing is waited for: a frame is taken only when all of its
 * message has arrived (a frame larger than the socket's buffer never has:
 * wait for readability and call with a time-out). Frames are laid out as by
 * mirvo_get_frame().
 *
 * Without a frame the result is NULL, and mirvo_stream_failed() tells why:
 *   - 0: a time-out. The stream is usable and the request stays outstanding:
 *     the next frame call (this one or mirvo_get_frame()) returns the frame
 *     asked for, without sending a second request, and the descriptor turns
 *     readable when it begins to arrive. Also when a frame message gave no
 *     frame (its header does not fit, its memory cannot be had): it is
 *     dropped and the next frame is asked for at once; the third message in
 *     a row whose header does not fit fails the stream instead (as for
 *     mirvo_get_frame()).
 *   - 1: a failure. The daemon hung up, a send or receive failed, the
 *     daemon took no frame request within the time-out (it does not read
 *     its socket), or a frame message it had begun was not all there when
 *     the time-out ran out, whether the daemon stalled inside it or was
 *     still sending it (the frame is released; the stream's place in the
 *     message stream is lost). Every later frame call on the stream fails
 *     at once.
 *
 * Waits: at most @p timeout_ms in all, for the daemon to take the request
 * and for the frame message: the call ends within a few milliseconds of the
 * time-out, however long it is (the reference's main page tells how). A
 * negative time-out waits as mirvo_get_frame() does.
 *
 * @return a new frame: owned by the caller; free with mirvo_frame_free(). It
 *         does not depend on @p stream. NULL as above, and for NULL.
 * @since 0.1
 */
MIRVO_EXPORT mirvo_frame *mirvo_get_frame_timeout(mirvo_stream *stream,
                                                  int timeout_ms) MIRVO_NOEXCEPT;

/**
 * As mirvo_get_frame_timeout(), and also end the wait when @p cancel_fd (0
 * or more; -1 for none; anything else fails the stream, as the streams'
 * introduction says) becomes readable. Cancelled before the frame's message
 * has begun to arrive: NULL with mirvo_stream_failed() 0 and the request
 * still outstanding, exactly like a time-out. Cancelled inside a
 * frame message: as a stall past the time-out (NULL, and the stream has
 * failed).
 *
 * Waits: at most @p timeout_ms in all (negative: no limit), and only until
 * @p cancel_fd is readable, for the frame message.
 *
 * @return as mirvo_get_frame_timeout(): a new frame: owned by the caller;
 *         free with mirvo_frame_free(). NULL as there.
 * @since 0.2
 */
MIRVO_EXPORT mirvo_frame *mirvo_get_frame_full(mirvo_stream *stream, int timeout_ms,
                                               int cancel_fd) MIRVO_NOEXCEPT;

/**
 * Receive one frame message that has already been asked for on @p stream.
 *
 * Waits: as mirvo_get_frame(), without limit, for the whole frame message.
 *
 * @return as mirvo_get_frame(); NULL for NULL.
 * @since 0.1
 */
MIRVO_EXPORT mirvo_frame *read_frame(mirvo_stream *stream) MIRVO_NOEXCEPT;

/**
 * Receive the payload of @p frame, whose header fields are set, in rows placed
 * at the stream's 16-byte-aligned stride, and set the frame's data, size and
 * stride.
 *
 * Waits: without limit, for the rows.
 *
 * @return the frame's data: owned by @p frame; valid until
 *         mirvo_frame_free() of @p frame. NULL on failure, when the frame's
 *         data is left NULL, and when either argument is NULL.
 * @since 0.1
 */
MIRVO_EXPORT void *read_data_aligned(mirvo_stream *stream, mirvo_frame *frame) MIRVO_NOEXCEPT;

/**
 * The payload of @p frame. Waits: nothing.
 * @return the payload: owned by @p frame; valid until mirvo_frame_free() of
 *         @p frame. NULL for NULL.
 * @since 0.1
 */
MIRVO_EXPORT void *mirvo_frame_data(const mirvo_frame *frame) MIRVO_NOEXCEPT;
/**
 * The size of @p frame's payload memory. Waits: nothing.
 * @return bytes of payload memory (the aligned buffer size for aligned frames); 0 for NULL.
 * @since 0.1
 */
MIRVO_EXPORT uint32_t mirvo_frame_size(const mirvo_frame *frame) MIRVO_NOEXCEPT;
/**
 * The width of @p frame. Waits: nothing.
 * @return the width in pixels; 0 for NULL.
 * @since 0.1
 */
MIRVO_EXPORT uint32_t mirvo_frame_width(const mirvo_frame *frame) MIRVO_NOEXCEPT;
/**
 * The height of @p frame. Waits: nothing.
 * @return the height in rows; 0 for NULL.
 * @since 0.1
 */
MIRVO_EXPORT uint32_t mirvo_frame_height(const mirvo_frame *frame) MIRVO_NOEXCEPT;
/**
 * The row stride of @p frame. Waits: nothing.
 * @return the distance between rows in bytes for aligned frames, 0 for plain frames and NULL.
 * @since 0.1
 */
MIRVO_EXPORT uint32_t mirvo_frame_stride(const mirvo_frame *frame) MIRVO_NOEXCEPT;
/**
 * The timestamp of @p frame. Waits: nothing.
 * @return the timestamp the daemon gave the frame, passed on unchanged: the
 *         library neither reads nor converts it. The simulator's daemon
 *         (mirvo-sim) gives microseconds since the epoch (1970-01-01 UTC),
 *         one frame interval of the stream's fps apart. 0 for NULL.
 * @since 0.1
 */
MIRVO_EXPORT uint64_t mirvo_frame_timestamp(const mirvo_frame *frame) MIRVO_NOEXCEPT;
/**
 * Release @p frame and its payload. NULL is ignored. Waits: nothing.
 * @since 0.1
 */
MIRVO_EXPORT void mirvo_frame_free(mirvo_frame *frame) MIRVO_NOEXCEPT;

/**
 * Retired: logs that it is no longer supported. Waits: nothing.
 * @return NULL, always (also for NULL).
 * @since 0.1
 */
MIRVO_EXPORT MIRVO_DEPRECATED mirvo_burst *mirvo_get_burst(mirvo_stream *stream,
                                                           uint32_t count) MIRVO_NOEXCEPT;
/**
 * Retired: logs that it is no longer supported, then releases @p burst (NULL
 * too) with g_free(). Waits: nothing.
 * @since 0.1
 */
MIRVO_EXPORT MIRVO_DEPRECATED void mirvo_burst_free(mirvo_burst *burst) MIRVO_NOEXCEPT;
/** @} */

/* ------------------------------------------------------------------------ */
/**
 * @name Stream list
 * The streams the platform offers, from its stream cache service on the
 * D-Bus system bus ("com.orvex.Streamer"). Nothing is kept between calls:
 * each call reaches the bus on its own. A platform handle (below) makes the
 * same query on a connection it keeps, bounded by its time-out.
 * @{
 */

/** One entry of the platform's stream list: a media type and properties. @since 0.1 */
typedef struct mirvo_stream_info mirvo_stream_info;

/**
 * Ask the stream cache for its entries. Each entry is a media type, a space
 * and a property string, as mirvo_open_stream() takes them.
 *
 * Waits: up to 25 s (GLib's D-Bus time-out) for the stream cache's answer,
 * so a service that has hung holds the call up for 25 s. A bus that has hung
 * holds it up longer: connecting is bounded only by GLib, and a bus that
 * takes the connection but does not answer holds the call up without limit.
 *
 * @return a NULL-terminated array of the entries in the service's order
 *         (empty when the service reports none): owned by the caller, with
 *         all its strings; free with g_strfreev(), which frees the array and
 *         the strings together (they come from the GLib allocator). NULL on
 *         failure (logged) or when the service's reply is not a list of
 *         strings (not logged).
 * @since 0.1
 */
MIRVO_EXPORT char **dbus_cache_get_streams(void) MIRVO_NOEXCEPT;

/**
 * The stream cache's entries split into records: the media type is the text
 * before the first space (all of it when there is none), the properties the
 * text after it (possibly empty; NULL when there is no space).
 *
 * Waits: as dbus_cache_get_streams(): up to 25 s for the stream cache's
 * answer, without limit on a bus that takes the connection but does not
 * answer.
 *
 * @return a NULL-terminated array of records in the service's order: owned
 *         by the caller; free with mirvo_stream_info_free(), which frees the
 *         records and their text too. NULL on failure or when the service
 *         reports no streams, never an empty list.
 * @since 0.1
 */
MIRVO_EXPORT mirvo_stream_info **mirvo_stream_info_get(void) MIRVO_NOEXCEPT;

/**
 * The media type of @p info. Waits: nothing.
 * @return the media type: owned by the list of @p info; valid until
 *         mirvo_stream_info_free() of the list. NULL for NULL.
 * @since 0.1
 */
MIRVO_EXPORT const char *mirvo_stream_info_type(const mirvo_stream_info *info) MIRVO_NOEXCEPT;

/**
 * The properties of @p info. Waits: nothing.
 * @return the properties, possibly empty: owned by the list of @p info;
 *         valid until mirvo_stream_info_free() of the list. NULL when the
 *         entry had none, and for NULL.
 * @since 0.1
 */
MIRVO_EXPORT const char *mirvo_stream_info_props(const mirvo_stream_info *info) MIRVO_NOEXCEPT;

/**
 * Release @p list, every record in it and their text. NULL is ignored.
 * Waits: nothing.
 * @since 0.1
 */
MIRVO_EXPORT void mirvo_stream_info_free(mirvo_stream_info **list) MIRVO_NOEXCEPT;
/** @} */

/* ------------------------------------------------------------------------ */
/**
 * @name Maximum framerate
 * A channel's maximum framerate, from the platform's image control and video
 * control services on the D-Bus system bus. Nothing is kept between calls;
 * a platform handle (below) reads it on a connection it keeps.
 * @{
 */

/**
 * Read the maximum framerate of @p channel from the image control service
 * ("com.orvex.ImageControl", property "SensorMaxFramerate"), or, when that
 * read fails, from the video control service ("com.orvex.VideoControl",
 * property "MaxFramerate"), on the D-Bus system bus.
 *
 * Waits: up to 25 s (GLib's D-Bus time-out) for each read's answer, so a
 * call whose two services have hung returns after up to 50 s. A bus that has
 * hung holds it up longer: connecting is bounded only by GLib, and a bus
 * that takes the connection but does not answer holds the call up without
 * limit.
 *
 * @return the value exactly as the service reports it; 0 when it cannot be
 *         read. A proxy that cannot be made (the bus cannot be reached, or
 *         @p channel gives no valid object path: image control's for 0 and
 *         values above 2^31, video control's for values from 2^31)
 *         is logged at error priority; failed reads are not logged. When the
 *         bus goes away during the image control read, the video control
 *         read is not tried, and is logged as a proxy that cannot be made
 *         ("Failed to create VIDEO_CONTROL dbus proxy: The connection is
 *         closed").
 * @since 0.1
 */
MIRVO_EXPORT int32_t dbus_get_max_framerate(uint32_t channel) MIRVO_NOEXCEPT;
/** @} */

/* ------------------------------------------------------------------------ */
/**
 * @name Resolution lists
 * Both come from the platform's resolution-list library, which libmirvo
 * links against and calls as
 * @code
 * char *get_resolutions_string(unsigned int channel, int selector);
 * @endcode
 * with the caller's channel unchanged and selector 3 (all resolutions) or 7
 * (the optimal ones). The result is handed back as it comes: the library
 * neither reads nor releases it, and logs nothing. The answer is
 * comma-separated text such as "1920x1080,1280x720,640x480" from malloc(),
 * owned by the caller, or NULL for a channel the resolution-list library
 * does not know. That form and ownership are this interface's, on the camera
 * and on the PC alike (the reference's main page tells which library answers
 * where): release a non-NULL list with free(), never with g_free().
 * @{
 */

/**
 * The resolutions @p channel supports: get_resolutions_string(channel, 3).
 *
 * Waits: as long as the resolution-list library takes to answer; libmirvo
 * adds no wait of its own (the simulator's stand-in answers at once).
 *
 * @return the resolution-list library's result, unchanged: owned by the
 *         caller; free with free(), not g_free(). NULL for a channel the
 *         library does not know.
 * @since 0.1
 */
MIRVO_EXPORT char *mirvo_get_resolutions_list(uint32_t channel) MIRVO_NOEXCEPT;

/**
 * The optimal resolutions of @p channel: get_resolutions_string(channel, 7).
 *
 * Waits: as mirvo_get_resolutions_list(), as long as the resolution-list
 * library takes to answer.
 *
 * @return as mirvo_get_resolutions_list().
 * @since 0.1
 */
MIRVO_EXPORT char *mirvo_get_optimal_resolutions_list(uint32_t channel) MIRVO_NOEXCEPT;
/** @} */

/* ------------------------------------------------------------------------ */
/**
 * @name Exact-length I/O
 * Each moves exactly @p length bytes unless the peer closes or the file ends
 * first, repeating interrupted and short calls.
 * @{
 */

/**
 * recv() with @p flags until @p length bytes.
 *
 * Waits: as recv() does on @p fd with @p flags, for each part, until
 * @p length bytes have come or the peer closes: without limit on a blocking
 * socket without a receive time-out (SO_RCVTIMEO); a signal does not end the
 * wait, as the interrupted call is repeated.
 *
 * @return bytes received, or -errno (-EFAULT for a NULL @p buffer with bytes
 *         to receive).
 * @since 0.1
 */
MIRVO_EXPORT int safe_recv(int fd, void *buffer, size_t length, int flags) MIRVO_NOEXCEPT;
/**
 * read() until @p length bytes.
 *
 * Waits: as read() does on @p fd, for each part, until @p length bytes have
 * come or the file ends: without limit on a blocking pipe, socket or device;
 * a signal does not end the wait, as the interrupted call is repeated.
 *
 * @return bytes read, or -errno (-EFAULT for a NULL @p buffer with bytes to
 *         read).
 * @since 0.1
 */
MIRVO_EXPORT int safe_read(int fd, void *buffer, size_t length) MIRVO_NOEXCEPT;
/**
 * send() with @p flags until @p length bytes.
 *
 * Waits: as send() does on @p fd with @p flags, for room for each part:
 * without limit on a blocking socket without a send time-out (SO_SNDTIMEO)
 * whose peer does not read; a signal does not end the wait, as the
 * interrupted call is repeated.
 *
 * @return bytes sent, or -errno (-EFAULT for a NULL @p buffer with bytes to
 *         send).
 * @since 0.1
 */
MIRVO_EXPORT int safe_send(int fd, const void *buffer, size_t length, int flags) MIRVO_NOEXCEPT;
/** @} */

/* ------------------------------------------------------------------------ */
/**
 * @name Native session
 * Images straight from the camera driver, double-buffered in two buffers
 * shared with it. The driver's stream is paced at the channel's maximum
 * framerate; when that cannot be read it is created without a period.
 * Opening reads that framerate over D-Bus as dbus_get_max_framerate() does
 * (or on a platform handle's connection: mirvo_platform_open_native());
 * starting, images and closing use only the device.
 * @{
 */

/** A double-buffered session on the camera driver's device node. @since 0.1 */
typedef struct mirvo_native mirvo_native;

/**
 * Open a native session of @p width x @p height pixels on the first camera
 * ("/dev/cam0"), paced by the maximum framerate of channel 1. Each image
 * buffer holds the width and the height rounded up to 16, 2 bytes a pixel; a
 * size whose buffer would not fit in 32 bits is refused before anything is
 * opened.
 *
 * Layout of an image buffer, as the driver fills it: rows of
 * W = (width + 15) / 16 * 16 pixels, 2 * W bytes each, one right after the
 * other, (height + 15) / 16 * 16 rows; pixel (x, y) starts at byte
 * 2 * (y * W + x). The columns and rows beyond width and height are padding.
 * What the two bytes of a pixel hold is the driver's pixel format (the
 * simulator's driver fills them with a test pattern).
 *
 * Waits: for the framerate of channel 1 over D-Bus, as
 * dbus_get_max_framerate() waits (up to 50 s when both services have hung,
 * without limit on a bus that takes the connection but does not answer),
 * then for the driver's answers to the control commands that set the
 * session up; not for an image. Nothing for a size that is refused.
 *
 * @return a new session: owned by the caller; free with mirvo_close_native().
 *         NULL on failure (logged), when nothing stays open or mapped.
 * @since 0.1
 */
MIRVO_EXPORT mirvo_native *mirvo_open_native(uint32_t width, uint32_t height) MIRVO_NOEXCEPT;

/**
 * Open a native session on camera @p channel (counted from 1; device node
 * "/dev/cam<channel - 1>"), paced by that channel's maximum framerate.
 * Channel 0 is refused, and so is a channel whose node name would be longer
 * than 11 characters (from 1001 up to 4294967196). The node number is
 * channel - 1 read as signed 32 bits, so the last 99 channels name
 * "/dev/cam-99" to "/dev/cam-2", which no driver makes: their open fails
 * ("Unable to open native device /dev/cam-2!").
 *
 * Waits: as mirvo_open_native(), for the channel's framerate over D-Bus (up
 * to 50 s when both services have hung, without limit on a bus that takes
 * the connection but does not answer), then for the driver's answers to
 * the control commands; nothing for a channel or a size that is refused.
 *
 * @return as mirvo_open_native().
 * @since 0.1
 */
MIRVO_EXPORT mirvo_native *mirvo_open_native_channel(uint32_t channel, uint32_t width,
                                                     uint32_t height) MIRVO_NOEXCEPT;

/**
 * Start @p native: hand the first image buffer to the driver. Call once,
 * after opening and before the first mirvo_get_image_native().
 *
 * Waits: for the driver's answer to one control command, not for an image.
 *
 * @return 0 when the driver accepted the buffer, a negated errno value when
 *         it refused it (the next mirvo_get_image_native() hands it to the
 *         driver again), -EINVAL for NULL.
 * @since 0.1
 */
MIRVO_EXPORT int mirvo_start_native(mirvo_native *native) MIRVO_NOEXCEPT;

/**
 * Wait up to 1 second for the driver to fill the current image buffer, then
 * hand the other buffer to the driver. Only the node's readability says the
 * buffer is filled: an error condition on it (poll() giving POLLERR, or a
 * hang-up with nothing to read) fails the call as a time-out does. A buffer
 * the driver refused when it was last handed to it (by the previous call or
 * by mirvo_start_native()) is handed to it again first, as often as it
 * refuses within the second, so that no image is returned twice.
 *
 * Waits: up to 1 second in all, for the driver to take a refused buffer and
 * to fill the current one. Signals that arrive during the wait do not
 * shorten it: it goes on for the time that is left.
 *
 * @return the filled image: owned by @p native; valid until the next
 *         successful mirvo_get_image_native() or mirvo_close_native() of
 *         @p native. NULL when the driver did not finish in time or did not
 *         take the buffer within the second (logged "Encode timeout"; the
 *         next call waits for the same buffer), and for NULL.
 * @since 0.1
 */
MIRVO_EXPORT void *mirvo_get_image_native(mirvo_native *native) MIRVO_NOEXCEPT;

/**
 * Give back the image buffers and the driver's stream object, close the
 * device node and release @p native. Every step is carried out even when an
 * earlier one fails (each failure is logged). The buffers are unmapped with
 * the length they were mapped with, whatever the driver has written in the
 * pages it shares with the library since. NULL is ignored.
 *
 * Waits: for the driver's answers to its control commands and for the node
 * to close; not for an image.
 *
 * @return 0 when the device node was closed, else the negated errno value of
 *         closing it; 0 for NULL.
 * @since 0.1
 */
MIRVO_EXPORT int mirvo_close_native(mirvo_native *native) MIRVO_NOEXCEPT;
/** @} */

/* ------------------------------------------------------------------------ */
/**
 * @name Platform handle
 * The queries above keep nothing between calls: each reaches the bus on
 * its own, and waits for each answer up to GLib's 25 s. A platform handle is
 * the application's own state for the same queries: it keeps one connection
 * to the system bus, so that a query costs one call on it, and bounds each
 * call with its time-out, so that a platform service (or a bus) that has
 * hung holds the application up for no longer.
 *
 *  - Every call on a handle waits at most the handle's time-out in all:
 *    connecting, both framerate reads and a native open's read included. A
 *    call that runs out of time returns its failure value and logs the line
 *    of that failure (as the query of the same results logs it) with the
 *    reason "Timeout was reached": "Failed to create CACHE dbus proxy: ..."
 *    when the time ran out while connecting, "Error getting streams: ..." then
 *    "Failed to get streams" during the stream list's call. A framerate read
 *    that runs out of time is not logged, as failed reads are not, and its
 *    fallback then fails as one that cannot be made
 *    ("Failed to create VIDEO_CONTROL dbus proxy: Timeout was reached").
 *  - The connection is private to the handle (never GLib's shared one, and
 *    it never ends the process), made at the handle's first call that needs
 *    the bus and made again at the next call once the bus has closed it: a
 *    bus that goes away fails only the calls made while it is away. While it
 *    is open the handle holds two descriptors, both close-on-exec; none
 *    after mirvo_platform_free().
 *  - The bus is the first Unix socket ("unix:path=" or "unix:abstract=") of
 *    the system bus's address; an address without one fails the call as a
 *    connect that cannot be made.
 *  - Nothing of a call is left for GLib's global default context, which the
 *    application need not iterate, and a call may be made from inside a GLib
 *    callback. Besides its own calls the handle sends the bus only its Hello:
 *    it subscribes to no signal and adds no match rule.
 *  - A handle is used by one thread at a time; handles are independent.
 *  - After fork(), the child must not use, nor free, a handle made before
 *    the fork: its calls would wait out their time-out (for ever without
 *    one), and freeing it would wait likewise; the parent goes on using it.
 *    Make a working handle in the child only after exec(): one made before,
 *    once the parent has used GLib's D-Bus machinery, reaches no bus (each of
 *    its calls fails at its time-out as one that timed out while connecting,
 *    and leaves behind what it made). Like any GLib call in such a child, it
 *    can also hang for good on a lock that another thread held at the moment
 *    of the fork.
 *
 * The reference's main page tells how the handle bounds its waits and what
 * GLib's D-Bus machinery can still do to a call on it.
 * @{
 */

/** An application's handle on the platform's services. @since 0.3 */
typedef struct mirvo_platform mirvo_platform;

/**
 * Make a handle whose calls wait at most @p timeout_ms milliseconds each
 * (negative: without limit; 0: every call that needs the bus fails as timed
 * out). It connects at its first call.
 *
 * Waits: nothing.
 *
 * @return a new handle: owned by the caller; free with mirvo_platform_free().
 *         NULL only when out of memory.
 * @since 0.3
 */
MIRVO_EXPORT mirvo_platform *mirvo_platform_new(int timeout_ms) MIRVO_NOEXCEPT;

/**
 * Close the handle's connection and release @p platform. NULL is ignored.
 *
 * Waits: at most the handle's time-out (without limit for a handle without
 * one), for the closes of its connections still under way; never for the
 * bus. A close that outlasts it still closes the socket, but leaves the
 * handle's main context (one descriptor and a few hundred bytes) to GLib.
 * @since 0.3
 */
MIRVO_EXPORT void mirvo_platform_free(mirvo_platform *platform) MIRVO_NOEXCEPT;

/**
 * The stream cache's entries, as dbus_cache_get_streams() gives them, on the
 * handle's connection within its time-out.
 *
 * Waits: at most the handle's time-out in all, connecting included.
 *
 * @return as dbus_cache_get_streams(): owned by the caller; free with
 *         g_strfreev(). NULL on failure (logged as there), on a time-out, and
 *         for NULL.
 * @since 0.3
 */
MIRVO_EXPORT char **mirvo_platform_get_streams(mirvo_platform *platform) MIRVO_NOEXCEPT;

/**
 * The stream cache's entries split into records, as mirvo_stream_info_get()
 * gives them, on the handle's connection within its time-out.
 *
 * Waits: at most the handle's time-out in all, connecting included.
 *
 * @return as mirvo_stream_info_get(): owned by the caller; free with
 *         mirvo_stream_info_free(). NULL on failure, when the service reports
 *         no streams, and for NULL.
 * @since 0.3
 */
MIRVO_EXPORT mirvo_stream_info **mirvo_platform_get_stream_info(mirvo_platform *platform) MIRVO_NOEXCEPT;

/**
 * The maximum framerate of @p channel, read as dbus_get_max_framerate() reads
 * it (image control, then video control), on the handle's connection.
 *
 * Waits: at most the handle's time-out in all, both reads and connecting
 * included.
 *
 * @return as dbus_get_max_framerate(); 0 also on a time-out and for NULL.
 * @since 0.3
 */
MIRVO_EXPORT int32_t mirvo_platform_get_max_framerate(mirvo_platform *platform,
                                                      uint32_t channel) MIRVO_NOEXCEPT;

/**
 * Open a native session on camera @p channel as mirvo_open_native_channel()
 * does, reading the channel's framerate on the handle's connection within
 * its time-out (when it cannot be read in time the stream is created without
 * a period, as there).
 *
 * Waits: at most the handle's time-out for the framerate, then for the
 * driver's answers to the control commands, as mirvo_open_native_channel().
 *
 * @return as mirvo_open_native_channel(): owned by the caller; free with
 *         mirvo_close_native(). NULL on failure (logged), and for NULL.
 * @since 0.3
 */
MIRVO_EXPORT mirvo_native *mirvo_platform_open_native(mirvo_platform *platform, uint32_t channel,
                                                      uint32_t width, uint32_t height) MIRVO_NOEXCEPT;
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* MIRVO_H */
