// Linked into every fuzz target with -Wl,--wrap=pthread_create: the library's threads (the flux
// decoder's helpers) cannot start, and its jobs run on the caller, as on a machine where no
// thread can be started. A fuzzing process then keeps to one processor beside the others run
// with it (the helpers would spin between tracks), and what an input reaches does not depend
// on how threads are scheduled. libFuzzer's own threads start from the C++ library, which the
// wrap does not reach.
#include <pthread.h>

#include <cerrno>

// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the linker's --wrap gives the call.
extern "C" int __wrap_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
}
