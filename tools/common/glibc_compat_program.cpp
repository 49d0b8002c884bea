// Lets the Linux tools as the package ships them (tavu-config, tavu-host)
// run with glibc 2.31, as the module does (src/support/glibc_compat_linux.cpp,
// linked beside this file, covers what the C++ runtime needs). A program
// needs a few more: its start, the stat family that the file functions of
// the C++ runtime call (real functions only since 2.33), and the dynamic
// loader's functions, which moved into libc.so.6 at version 2.34. Each is
// defined here, hidden, and forwards to the version glibc 2.31 has; the
// programs name libdl.so.2 as needed, where glibc 2.31 keeps dlopen.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#define TAVU_HIDDEN __attribute__((visibility("hidden")))

// The 2.2.5 versions, still present in newer glibc for old programs.
#define TAVU_OLD(name) __asm__(".symver tavu_old_" #name ", " #name "@GLIBC_2.2.5")

extern "C" {

// ---- the program's start ----------------------------------------------------

// The start file of a newer glibc calls __libc_start_main@GLIBC_2.34, which
// runs the program's constructors itself, and hands it no function for them.
// The older version calls the one it is given: the constructors are run
// here, as the start files of glibc 2.31 did (__libc_csu_init). Destructors
// are run by the dynamic loader at exit, in both.
typedef int (*tavu_main_fn)(int, char **, char **);
typedef void (*tavu_init_fn)(int, char **, char **);
TAVU_OLD(__libc_start_main);
int tavu_old___libc_start_main(tavu_main_fn main, int argc, char **argv, tavu_init_fn init, void (*fini)(void),
                               void (*rtld_fini)(void), void *stack_end);

extern tavu_init_fn __preinit_array_start[] TAVU_HIDDEN;
extern tavu_init_fn __preinit_array_end[] TAVU_HIDDEN;
extern tavu_init_fn __init_array_start[] TAVU_HIDDEN;
extern tavu_init_fn __init_array_end[] TAVU_HIDDEN;
void _init(void);

static void tavu_run_constructors(int argc, char **argv, char **envp)
{
    for (tavu_init_fn *f = __preinit_array_start; f < __preinit_array_end; ++f) {
        (*f)(argc, argv, envp);
    }
    _init();
    for (tavu_init_fn *f = __init_array_start; f < __init_array_end; ++f) {
        (*f)(argc, argv, envp);
    }
}

TAVU_HIDDEN int __libc_start_main(tavu_main_fn main, int argc, char **argv, tavu_init_fn init, void (*fini)(void),
                                  void (*rtld_fini)(void), void *stack_end)
{
    return tavu_old___libc_start_main(main, argc, argv, init ? init : tavu_run_constructors, fini, rtld_fini,
                                      stack_end);
}

// ---- stat, lstat, fstat64 ---------------------------------------------------

// Before 2.33 they were inline wrappers around __xstat and its kin with the
// structure's version number (1 on x86-64, where stat64 is stat).
TAVU_OLD(__xstat);
TAVU_OLD(__lxstat);
TAVU_OLD(__fxstat64);
int tavu_old___xstat(int, const char *, struct stat *);
int tavu_old___lxstat(int, const char *, struct stat *);
int tavu_old___fxstat64(int, int, struct stat64 *);

TAVU_HIDDEN int stat(const char *path, struct stat *buf) noexcept
{
    return tavu_old___xstat(1, path, buf);
}
TAVU_HIDDEN int lstat(const char *path, struct stat *buf) noexcept
{
    return tavu_old___lxstat(1, path, buf);
}
TAVU_HIDDEN int fstat64(int fd, struct stat64 *buf) noexcept
{
    return tavu_old___fxstat64(1, fd, buf);
}

// ---- the dynamic loader's functions -----------------------------------------

TAVU_OLD(dlopen);
TAVU_OLD(dlsym);
TAVU_OLD(dlclose);
TAVU_OLD(dlerror);
void *tavu_old_dlopen(const char *, int);
void *tavu_old_dlsym(void *, const char *);
int tavu_old_dlclose(void *);
char *tavu_old_dlerror(void);

TAVU_HIDDEN void *dlopen(const char *file, int mode) noexcept
{
    return tavu_old_dlopen(file, mode);
}
TAVU_HIDDEN void *dlsym(void *handle, const char *name) noexcept
{
    return tavu_old_dlsym(handle, name);
}
TAVU_HIDDEN int dlclose(void *handle) noexcept
{
    return tavu_old_dlclose(handle);
}
TAVU_HIDDEN char *dlerror(void) noexcept
{
    return tavu_old_dlerror();
}

// ---- a timed wait on a condition (the editor's) ------------------------------

// The C++ runtime's timed waits on the steady clock call this; glibc 2.31
// has it in libpthread.so.0 at version 2.30.
__asm__(".symver tavu_old_pthread_cond_clockwait, pthread_cond_clockwait@GLIBC_2.30");
int tavu_old_pthread_cond_clockwait(pthread_cond_t *, pthread_mutex_t *, clockid_t, const struct timespec *);
TAVU_HIDDEN int pthread_cond_clockwait(pthread_cond_t *cond, pthread_mutex_t *mutex, clockid_t clock,
                                       const struct timespec *until)
{
    return tavu_old_pthread_cond_clockwait(cond, mutex, clock, until);
}

}  // extern "C"
