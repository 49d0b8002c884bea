#include "alloc_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <malloc.h>

// glibc's own allocator, under the names it keeps for programs that replace
// malloc: the C library's internal calls come to the functions below.
extern "C" {
void *__libc_malloc(size_t n);
void *__libc_calloc(size_t count, size_t n);
void *__libc_realloc(void *p, size_t n);
void *__libc_memalign(size_t alignment, size_t n);
void __libc_free(void *p);
}

namespace {
std::atomic<long> count{0};
thread_local long count_here;  // static TLS in the program: no allocation of its own

void counted()
{
    count.fetch_add(1, std::memory_order_relaxed);
    count_here++;
}
}  // namespace

long allocations()
{
    return count.load(std::memory_order_relaxed);
}

long allocations_on_this_thread()
{
    return count_here;
}

extern "C" {

void *malloc(size_t n) noexcept
{
    counted();
    return __libc_malloc(n);
}

void *calloc(size_t count_, size_t n) noexcept
{
    counted();
    return __libc_calloc(count_, n);
}

void *realloc(void *p, size_t n) noexcept
{
    counted();
    return __libc_realloc(p, n);
}

void free(void *p) noexcept
{
    __libc_free(p);
}

void *memalign(size_t alignment, size_t n) noexcept
{
    counted();
    return __libc_memalign(alignment, n);
}

void *aligned_alloc(size_t alignment, size_t n) noexcept
{
    counted();
    return __libc_memalign(alignment, n);
}

int posix_memalign(void **out, size_t alignment, size_t n) noexcept
{
    counted();
    void *p = __libc_memalign(alignment, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
