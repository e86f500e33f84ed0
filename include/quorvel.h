/* quorvel: turns triangle meshes into quad meshes.
 *
 * Every creator copies its inputs, runs on the calling thread (with worker
 * threads inside) and returns a handle, also on failure: check it with the
 * family's _ok function, read its _error text, copy results out, and release
 * it with the family's _free function (which accepts NULL). Texts returned by
 * a handle stay valid until it is freed. Booleans are int (0 or 1), counts
 * size_t, positions float triples, indices uint32_t. */
#ifndef QUORVEL_H
#define QUORVEL_H

#include <stddef.h>
#include <stdint.h>

#if defined(QUORVEL_BUILDING)
#define QUORVEL_API __attribute__((visibility("default")))
#else
#define QUORVEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version text, "0.41.0". */
QUORVEL_API const char* quorvel_version(void);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_H */
