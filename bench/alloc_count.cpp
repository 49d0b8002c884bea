#include "alloc_count.h"

#include <cstdlib>
#include <new>

namespace {
thread_local long count = 0;
}

long allocations_on_this_thread()
{
    return count;
}

extern "C" void *__real_malloc(size_t n);

extern "C" void *__wrap_malloc(size_t n)
{
    count++;
    return __real_malloc(n);
}

void *operator new(size_t n)
{
    count++;
    if (void *p = __real_malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, size_t) noexcept
{
    std::free(p);
}
