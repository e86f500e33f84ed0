/* What a host sees of the library: built as C99 and linked against the
 * shared library alone. Each check prints its failure; the run ends with
 * the pass/fail counts. */
#include <stdio.h>
#include <string.h>

#include "quorvel.h"

static int passed = 0;
static int failed = 0;

#define CHECK(condition)                                                 \
    do {                                                                 \
        if (condition) {                                                 \
            ++passed;                                                    \
        } else {                                                         \
            ++failed;                                                    \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                    #condition);                                         \
        }                                                                \
    } while (0)

#define CHECK_TEXT(actual, expected)                                               \
    do {                                                                           \
        const char* a_ = (actual);                                                 \
        if (a_ != NULL && strcmp(a_, (expected)) == 0) {                           \
            ++passed;                                                              \
        } else {                                                                   \
            ++failed;                                                              \
            fprintf(stderr, "%s:%d: text \"%s\", expected \"%s\"\n", __FILE__, __LINE__, \
                    a_ ? a_ : "(null)", (expected));                               \
        }                                                                          \
    } while (0)

static void version_is_stable(void) {
    const char* first = quorvel_version();
    CHECK_TEXT(first, "0.41.0");
    CHECK(quorvel_version() == first);
}

int main(void) {
    version_is_stable();
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
