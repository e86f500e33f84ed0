/* The counting check of the C tests: each failure prints where it is and
 * what failed, and the run ends with the counts (each test prints them). */
#ifndef QUORVEL_TESTS_CAPI_CHECK_H
#define QUORVEL_TESTS_CAPI_CHECK_H

#include <stdio.h>

static int passed = 0;
static int failed = 0;

#define CHECK(condition)                                                       \
    do {                                                                       \
        if (condition) {                                                       \
            ++passed;                                                          \
        } else {                                                               \
            ++failed;                                                          \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__,   \
                    #condition);                                               \
        }                                                                      \
    } while (0)

#endif
