// Lets the released Linux module load with glibc 2.31 (Ubuntu 20.04,
// Debian 11) although it is built against a newer glibc.
//
// The module links the C++ runtime and the unwinder statically, and those
// archives, built against this machine's glibc, refer to symbols that only
// newer versions have: _dl_find_object (2.35, the unwinder), arc4random
// (2.36), the thread functions at their 2.34 version (they moved into
// libc.so.6 then), fstat (2.33) and __libc_single_threaded (2.32). Each is
// defined here, hidden, so that the module's own references (ours and the
// archives') bind to these definitions at link time; each forwards to a
// version that glibc 2.31 has, or is built on older functions. The module
// also names libpthread.so.0 as needed: on 2.31 the thread functions live
// there, and newer glibc still ships it as an empty stub.
//
// It also gives back, at unload, the heap that the static C++ runtime keeps
// (the last section).
//
// Linked into the Linux module only; the tests and tools use the system's
// functions as they are. Sanitizer builds leave it out, as their runtimes
// intercept the thread functions by name.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#define TAVU_HIDDEN __attribute__((visibility("hidden")))

// The 2.2.5 versions, still present in newer glibc for old programs.
#define TAVU_OLD(name) __asm__(".symver tavu_old_" #name ", " #name "@GLIBC_2.2.5")

extern "C" {

// ---- thread functions -------------------------------------------------------

TAVU_OLD(pthread_create);
TAVU_OLD(pthread_join);
TAVU_OLD(pthread_detach);
TAVU_OLD(pthread_once);
TAVU_OLD(pthread_key_create);
TAVU_OLD(__pthread_key_create);
TAVU_OLD(pthread_key_delete);
TAVU_OLD(pthread_getspecific);
TAVU_OLD(pthread_setspecific);
TAVU_OLD(pthread_rwlock_rdlock);
TAVU_OLD(pthread_rwlock_wrlock);
TAVU_OLD(pthread_rwlock_unlock);
// The event log's condition: its clock is chosen with a function that has
// been in libpthread since 2.3.3.
__asm__(".symver tavu_old_pthread_condattr_setclock, pthread_condattr_setclock@GLIBC_2.3.3");

int tavu_old_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
int tavu_old_pthread_join(pthread_t, void **);
int tavu_old_pthread_detach(pthread_t);
int tavu_old_pthread_once(pthread_once_t *, void (*)(void));
int tavu_old_pthread_key_create(pthread_key_t *, void (*)(void *));
int tavu_old___pthread_key_create(pthread_key_t *, void (*)(void *));
int tavu_old_pthread_key_delete(pthread_key_t);
void *tavu_old_pthread_getspecific(pthread_key_t);
// The value is stored, never read through (as glibc declares it).
int tavu_old_pthread_setspecific(pthread_key_t, const void *) __attribute__((access(none, 2)));
int tavu_old_pthread_rwlock_rdlock(pthread_rwlock_t *);
int tavu_old_pthread_rwlock_wrlock(pthread_rwlock_t *);
int tavu_old_pthread_rwlock_unlock(pthread_rwlock_t *);
int tavu_old_pthread_condattr_setclock(pthread_condattr_t *, clockid_t);

TAVU_HIDDEN int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                               void *arg) noexcept
{
    return tavu_old_pthread_create(thread, attr, start, arg);
}
TAVU_HIDDEN int pthread_join(pthread_t thread, void **result)
{
    return tavu_old_pthread_join(thread, result);
}
TAVU_HIDDEN int pthread_detach(pthread_t thread) noexcept
{
    return tavu_old_pthread_detach(thread);
}
TAVU_HIDDEN int pthread_once(pthread_once_t *once, void (*init)(void))
{
    return tavu_old_pthread_once(once, init);
}
TAVU_HIDDEN int pthread_key_create(pthread_key_t *key, void (*destroy)(void *)) noexcept
{
    return tavu_old_pthread_key_create(key, destroy);
}
// Not declared by the headers: the C++ runtime's test for "threads are
// linked in" takes its address.
TAVU_HIDDEN int __pthread_key_create(pthread_key_t *key, void (*destroy)(void *))
{
    return tavu_old___pthread_key_create(key, destroy);
}
TAVU_HIDDEN int pthread_key_delete(pthread_key_t key) noexcept
{
    return tavu_old_pthread_key_delete(key);
}
TAVU_HIDDEN void *pthread_getspecific(pthread_key_t key) noexcept
{
    return tavu_old_pthread_getspecific(key);
}
TAVU_HIDDEN int pthread_setspecific(pthread_key_t key, const void *value) noexcept
{
    return tavu_old_pthread_setspecific(key, value);
}
TAVU_HIDDEN int pthread_rwlock_rdlock(pthread_rwlock_t *lock) noexcept
{
    return tavu_old_pthread_rwlock_rdlock(lock);
}
TAVU_HIDDEN int pthread_rwlock_wrlock(pthread_rwlock_t *lock) noexcept
{
    return tavu_old_pthread_rwlock_wrlock(lock);
}
TAVU_HIDDEN int pthread_rwlock_unlock(pthread_rwlock_t *lock) noexcept
{
    return tavu_old_pthread_rwlock_unlock(lock);
}

TAVU_HIDDEN int pthread_condattr_setclock(pthread_condattr_t *attr, clockid_t clock) noexcept
{
    return tavu_old_pthread_condattr_setclock(attr, clock);
}

// ---- fstat ------------------------------------------------------------------

// Before 2.33 fstat was an inline wrapper around __fxstat with the
// structure's version number (1 on x86-64).
TAVU_OLD(__fxstat);
int tavu_old___fxstat(int, int, struct stat *);

TAVU_HIDDEN int fstat(int fd, struct stat *buf) noexcept
{
    return tavu_old___fxstat(1, fd, buf);
}

// ---- __libc_single_threaded -------------------------------------------------

// The C++ runtime skips atomic reference counting while this reads 1; 0
// ("other threads may exist") is always correct.
TAVU_HIDDEN char __libc_single_threaded = 0;

// ---- arc4random -------------------------------------------------------------

// Only std::random_device reaches it (the plugin does not use one). Never
// fails, as glibc's own: getrandom (2.25), else /dev/urandom, else abort.
TAVU_HIDDEN uint32_t arc4random(void) noexcept
{
    uint32_t value = 0;
    unsigned char *p = reinterpret_cast<unsigned char *>(&value);
    size_t got = 0;
    while (got < sizeof value) {
        const ssize_t n = getrandom(p + got, sizeof value - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (got < sizeof value) {
        const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        while (fd >= 0 && got < sizeof value) {
            const ssize_t n = read(fd, p + got, sizeof value - got);
            if (n > 0) {
                got += static_cast<size_t>(n);
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    if (got < sizeof value) {
        abort();
    }
    return value;
}

// ---- _dl_find_object --------------------------------------------------------
// Only where the headers have it (glibc 2.35 and later): that is when the
// unwinder is built to call it.
#ifdef DLFO_STRUCT_HAS_EH_DBASE

// The unwinder asks which loaded object holds a code address and where that
// object's exception tables (PT_GNU_EH_FRAME) are; dl_iterate_phdr tells the
// same, as the unwinder did itself before glibc 2.35. The link map is left
// empty: the unwinder does not read it.
namespace {
struct find_request {
    uintptr_t address;
    struct dl_find_object *result;
};

int find_object_in(struct dl_phdr_info *info, size_t, void *data)
{
    find_request *req = static_cast<find_request *>(data);
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
    bool holds = false;
    void *eh_frame = nullptr;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD) {
            const uintptr_t end = start + ph.p_memsz;
            low = start < low ? start : low;
            high = end > high ? end : high;
            holds = holds || (req->address >= start && req->address < end);
        } else if (ph.p_type == PT_GNU_EH_FRAME) {
            eh_frame = reinterpret_cast<void *>(start);
        }
    }
    if (!holds) {
        return 0;
    }
    req->result->dlfo_flags = 0;
    req->result->dlfo_map_start = reinterpret_cast<void *>(low);
    req->result->dlfo_map_end = reinterpret_cast<void *>(high);
    req->result->dlfo_link_map = nullptr;
    req->result->dlfo_eh_frame = eh_frame;
    return 1;
}
}  // namespace

TAVU_HIDDEN int _dl_find_object(void *address, struct dl_find_object *result) noexcept
{
    find_request req = {reinterpret_cast<uintptr_t>(address), result};
    return dl_iterate_phdr(find_object_in, &req) != 0 ? 0 : -1;
}
#endif  // DLFO_STRUCT_HAS_EH_DBASE

}  // extern "C"

// ---- the static C++ runtime at unload ----------------------------------------

// The C++ runtime linked in keeps an emergency pool for exceptions thrown
// while memory runs out (64 KiB and 64 dependent-exception records), taken
// from the heap when the module is loaded and never given back: each load
// and unload of the module in one simulator process would leave it behind.
// The runtime's own __freeres gives it back; called as the module is
// unloaded, when none of its code runs again.
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {
__attribute__((destructor)) void tavu_runtime_unload()
{
    __gnu_cxx::__freeres();
}
}  // namespace
