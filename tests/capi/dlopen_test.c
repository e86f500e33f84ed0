/* A host that loads the library at run time, as a plug-in would. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* Exits with 2 when the library path is missing, 1 when a step fails. */
int main(int argc, char** argv) {
    void* library;
    const char* (*version)(void);
    const char* text;
    if (argc < 2) {
        fprintf(stderr, "usage: dlopen_test LIBRARY\n");
        return 2;
    }
    /* RTLD_NOW makes unresolved symbols fail here, not at the first call. */
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    *(void**)(&version) = dlsym(library, "quorvel_version");
    if (version == NULL) {
        fprintf(stderr, "dlsym: %s\n", dlerror());
        return 1;
    }
    text = version();
    /* The text may live in the library's own memory, so it is compared and printed before dlclose. */
    if (strcmp(text, "0.41.0") != 0) {
        fprintf(stderr, "version %s\n", text);
        return 1;
    }
    if (dlclose(library) != 0) {
        fprintf(stderr, "dlclose: %s\n", dlerror());
        return 1;
    }
    printf("1 passed, 0 failed\n");
    return 0;
}
