/* SPDX-License-Identifier: MIT */
/* What an application compiled against an earlier header holds as plain
 * numbers and layouts, which no exported function's type shows: a
 * renumbered mirvo_open_error, a field of mirvo_open_result moved or
 * resized, or another version encoding breaks it with every symbol as it
 * was. Compiled for the PC and for the camera: the layout is the same on
 * both. */
#include <mirvo.h>

#include <stddef.h>
#include <stdint.h>

/* Why an open failed, as mirvo_open_result.error and mirvo_open_error_text()
 * give it. */
_Static_assert(MIRVO_OPEN_OK == 0, "MIRVO_OPEN_OK renumbered");
_Static_assert(MIRVO_OPEN_BAD_ARGUMENT == 1, "MIRVO_OPEN_BAD_ARGUMENT renumbered");
_Static_assert(MIRVO_OPEN_NO_DAEMON == 2, "MIRVO_OPEN_NO_DAEMON renumbered");
_Static_assert(MIRVO_OPEN_BUSY == 3, "MIRVO_OPEN_BUSY renumbered");
_Static_assert(MIRVO_OPEN_REFUSED == 4, "MIRVO_OPEN_REFUSED renumbered");
_Static_assert(MIRVO_OPEN_TIMED_OUT == 5, "MIRVO_OPEN_TIMED_OUT renumbered");
_Static_assert(MIRVO_OPEN_CANCELLED == 6, "MIRVO_OPEN_CANCELLED renumbered");
_Static_assert(MIRVO_OPEN_NO_MEMORY == 7, "MIRVO_OPEN_NO_MEMORY renumbered");
_Static_assert(MIRVO_OPEN_FAILED == 8, "MIRVO_OPEN_FAILED renumbered");

/* The caller allocates the result, mirvo_open_stream_full() fills it in. */
#define FIELD_IS(field, type) _Generic(((mirvo_open_result *)0)->field, type: 1, default: 0)
_Static_assert(sizeof(mirvo_open_result) == 76, "mirvo_open_result resized");
_Static_assert(_Alignof(mirvo_open_result) == 4, "mirvo_open_result aligned otherwise");
_Static_assert(offsetof(mirvo_open_result, error) == 0 && FIELD_IS(error, int32_t),
               "mirvo_open_result.error moved or retyped");
_Static_assert(offsetof(mirvo_open_result, sys_errno) == 4 && FIELD_IS(sys_errno, int32_t),
               "mirvo_open_result.sys_errno moved or retyped");
_Static_assert(offsetof(mirvo_open_result, reply) == 8 && sizeof(((mirvo_open_result *)0)->reply) == 68 &&
                   FIELD_IS(reply[0], char),
               "mirvo_open_result.reply moved or resized");

/* Applications compare mirvo_version() with numbers compiled in. */
_Static_assert(MIRVO_VERSION_ENCODE(0, 2, 0) == 0x000200u && MIRVO_VERSION_ENCODE(1, 2, 3) == 0x010203u,
               "MIRVO_VERSION_ENCODE encodes otherwise");
