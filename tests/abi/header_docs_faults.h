/* SPDX-License-Identifier: MIT */
/* A header that breaks each rule check_header_docs.cmake holds, once: the
   check must name exactly the functions below that break one, and pass the
   one that keeps them all. */
#define MIRVO_EXPORT
#define MIRVO_NOEXCEPT

/**
 * Documented in full.
 * Waits: nothing.
 * @since 0.1
 */
MIRVO_EXPORT int fixture_complete(void) MIRVO_NOEXCEPT;

/**
 * Says nothing of what it waits for.
 * @since 0.1
 */
MIRVO_EXPORT int fixture_no_waits(void) MIRVO_NOEXCEPT;

/**
 * Says nothing of when it came. Waits: nothing.
 */
MIRVO_EXPORT int fixture_no_since(void) MIRVO_NOEXCEPT;

/** A comment that another one separates from its declaration. Waits: nothing. @since 0.1 */
/* a plain comment in between */
MIRVO_EXPORT int fixture_comment_astray(void) MIRVO_NOEXCEPT;

MIRVO_EXPORT int fixture_no_comment(void) MIRVO_NOEXCEPT;
