/* A minimal simulator host in C, built against glibc 2.31 (Debian 11's
 * libc6-dev) by scripts/glibc231.sh and run under that glibc's own loader:
 *
 *   host231 MODULE FOLDER [N]    loads the plugin module as the simulator
 *                                does, in FOLDER, with a panel on a
 *                                pseudo-terminal: one knob step, its reply,
 *                                its dataref write, reload, stop, unload;
 *                                then N more life cycles (default 1) and 60
 *                                loads and unloads, the heap in use the same
 *                                after them as after the first
 *   host231 --probe PROBE        runs the compatibility probe module's checks
 *
 * Exit status 0 when everything happened as it should. The simulator's log
 * and each failure go to standard error; standard output has the plugin's
 * dots. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Stands in for the simulator: the module's XPLM imports bind to the exported functions here,
   which keep datarefs in a table, remember the flight-loop callback and menu handler, and collect
   the log text. The checks then drive the module from outside, by calling its entry points,
   running the remembered callback in short cycles and writing frames to the pseudo-terminal. They
   judge the result by reading the same table and log the host functions fill. A failed check is
   counted and the run goes on, while a missing symbol or a failed setup step ends it at once. */
#define EXPORT __attribute__((visibility("default")))

/* ---- the host functions the module imports ---- */

struct dataref {
    char name[128];
    /* The int, the float and the array are separate stores: a value set through one accessor is
       not seen through another, so the checks must read the kind that the module writes. */
    int i;
    float f;
    float v[16];
};
/* A fixed array, so the pointers handed out as handles stay valid for the whole run. Static
   storage starts every value at 0. */
static struct dataref refs[512];
static int nrefs;
/* Stays zero-terminated, since both the append and the searches treat it as one string. */
static char sim_log[16384];
static float (*loop_cb)(float, float, int, void *);
static void *loop_refcon;
static void (*menu_handler)(void *, void *);
static int commands;

/* Finds the entry or creates it on first use, so looking up an unknown name succeeds and the
   checks and the module reach the same entry by name. Null comes back only once all 512 entries
   are taken. A name must fit in 127 characters for a later search to match it. */
static struct dataref *ref_named(const char *name)
{
    for (int k = 0; k < nrefs; k++)
        if (strcmp(refs[k].name, name) == 0)
            return &refs[k];
    if (nrefs == (int)(sizeof refs / sizeof refs[0]))
        return NULL;
    snprintf(refs[nrefs].name, sizeof refs[nrefs].name, "%s", name);
    return &refs[nrefs++];
}

EXPORT void *XPLMFindDataRef(const char *name)
{
    return ref_named(name);
}
EXPORT int XPLMGetDatai(void *r)
{
    return ((struct dataref *)r)->i;
}
EXPORT float XPLMGetDataf(void *r)
{
    return ((struct dataref *)r)->f;
}
EXPORT void XPLMSetDatai(void *r, int value)
{
    ((struct dataref *)r)->i = value;
}
EXPORT void XPLMSetDataf(void *r, float value)
{
    ((struct dataref *)r)->f = value;
}
EXPORT int XPLMGetDatavi(void *r, int *out, int offset, int max)
{
    (void)r;
    /* A null buffer asks for the array's size instead of its contents. */
    if (!out)
        return 16;
    for (int k = 0; k < max && offset + k < 16; k++)
        out[k] = 0;
    return max;
}
/* Copies no further than the end of the array and returns how many values were copied: offset 14
   with max 4 gives elements 14 and 15 and returns 2. */
EXPORT int XPLMGetDatavf(void *r, float *out, int offset, int max)
{
    struct dataref *d = r;
    if (!out)
        return 16;
    int n = 0;
    for (; n < max && offset + n < 16; n++)
        out[n] = d->v[offset + n];
    return n;
}
EXPORT void XPLMSetDatavi(void *r, int *values, int offset, int count)
{
    (void)r, (void)values, (void)offset, (void)count;
}
EXPORT void XPLMSetDatavf(void *r, float *values, int offset, int count)
{
    struct dataref *d = r;
    /* Values past the end are dropped: offset 14 with count 4 stores two of them. */
    for (int k = 0; k < count && offset + k < 16; k++)
        d->v[offset + k] = values[k];
}
/* Every dataref is read and written as any of int, float and their arrays. */
EXPORT int XPLMGetDataRefTypes(void *r)
{
    (void)r;
    return 1 | 2 | 8 | 16;
}
/* Commands share the dataref table, so a handle is non-null for as long as there is room. The
   command functions use it only as a token. */
EXPORT void *XPLMFindCommand(const char *name)
{
    return ref_named(name);
}
EXPORT void XPLMCommandOnce(void *c)
{
    (void)c, commands++;
}
EXPORT void XPLMCommandBegin(void *c)
{
    (void)c, commands++;
}
EXPORT void XPLMCommandEnd(void *c)
{
    (void)c, commands++;
}
/* There is one slot, so a second registration replaces the first. The interval is ignored because
   cycles() calls the callback on every turn. */
EXPORT void XPLMRegisterFlightLoopCallback(float (*cb)(float, float, int, void *), float interval, void *refcon)
{
    (void)interval;
    loop_cb = cb;
    loop_refcon = refcon;
}
EXPORT void XPLMUnregisterFlightLoopCallback(float (*cb)(float, float, int, void *), void *refcon)
{
    /* Both the function and its refcon must match the registration. The cleared pointer is what
       ends cycles() and what run_module looks for after the stop. */
    if (cb == loop_cb && refcon == loop_refcon)
        loop_cb = NULL;
}
EXPORT void *XPLMFindPluginsMenu(void)
{
    /* A made-up non-null handle, as is the 2 from XPLMCreateMenu; neither is dereferenced here. */
    return (void *)1;
}
EXPORT int XPLMAppendMenuItem(void *menu, const char *text, void *item_ref, int force_english)
{
    (void)menu, (void)text, (void)item_ref, (void)force_english;
    return 0;
}
EXPORT void *XPLMCreateMenu(const char *title, void *parent, int item, void (*handler)(void *, void *), void *ref)
{
    (void)title, (void)parent, (void)item, (void)ref;
    /* Kept so that run_module can choose a menu item as the user would. */
    menu_handler = handler;
    return (void *)2;
}
/* The status window's functions: the run never opens the window, but the
   module binds every function it names when it is loaded. */
EXPORT void XPLMCheckMenuItem(void *menu, int item, int check)
{
    (void)menu, (void)item, (void)check;
}
EXPORT void *XPLMCreateWindowEx(void *params)
{
    (void)params;
    return NULL;
}
EXPORT void XPLMDestroyWindow(void *w)
{
    (void)w;
}
EXPORT void XPLMGetWindowGeometry(void *w, int *l, int *t, int *r, int *b)
{
    (void)w;
    *l = *t = *r = *b = 0;
}
EXPORT void XPLMSetWindowGeometry(void *w, int l, int t, int r, int b)
{
    (void)w, (void)l, (void)t, (void)r, (void)b;
}
EXPORT int XPLMGetWindowIsVisible(void *w)
{
    (void)w;
    return 0;
}
EXPORT void XPLMSetWindowIsVisible(void *w, int v)
{
    (void)w, (void)v;
}
EXPORT void XPLMSetWindowTitle(void *w, const char *t)
{
    (void)w, (void)t;
}
EXPORT void XPLMSetWindowResizingLimits(void *w, int a, int b, int c, int d)
{
    (void)w, (void)a, (void)b, (void)c, (void)d;
}
EXPORT void XPLMSetWindowPositioningMode(void *w, int m, int i)
{
    (void)w, (void)m, (void)i;
}
EXPORT void XPLMGetScreenBoundsGlobal(int *l, int *t, int *r, int *b)
{
    *l = 0, *t = 768, *r = 1024, *b = 0;
}
EXPORT void XPLMDrawString(float *rgb, int x, int y, const char *text, int *wrap, int font)
{
    (void)rgb, (void)x, (void)y, (void)text, (void)wrap, (void)font;
}
EXPORT void XPLMGetFontDimensions(int font, int *w, int *h, int *digits)
{
    (void)font;
    if (w)
        *w = 6;
    if (h)
        *h = 10;
    if (digits)
        *digits = 0;
}
EXPORT void XPLMDrawTranslucentDarkBox(int l, int t, int r, int b)
{
    (void)l, (void)t, (void)r, (void)b;
}
EXPORT void XPLMGetNthAircraftModel(int index, char *file_name, char *path)
{
    (void)index;
    /* Both buffers are terminated at once, so the caller reads empty strings and not whatever the
       buffers held. */
    file_name[0] = 0;
    path[0] = 0;
}
EXPORT void XPLMDebugString(const char *text)
{
    fputs(text, stderr);
    /* The size passed leaves room for the terminator. Once the buffer is full further text reaches
       standard error only, and a search for it would not succeed. */
    strncat(sim_log, text, sizeof sim_log - strlen(sim_log) - 1);
}

/* ---- the checks ---- */

static int failures;

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "host231: FAILED: %s\n", what);
        failures++;
    }
}

/* Looks up an entry point the run can't do without, so callers need no null check: a missing one
   ends the process with status 1. */
static void *symbol(void *h, const char *name)
{
    void *p = dlsym(h, name);
    if (!p) {
        fprintf(stderr, "host231: %s not found: %s\n", name, dlerror());
        exit(1);
    }
    return p;
}

/* Calls the flight loop up to n times and stops early once no callback is registered. The callback
   is told that 0.02 s passed, but the pause is 2 ms, so a run takes about a tenth of the time it
   simulates. */
static void cycles(int n)
{
    static int counter;
    for (int k = 0; k < n && loop_cb; k++) {
        loop_cb(0.02f, 0.02f, ++counter, loop_refcon);
        struct timespec ts = {0, 2000000};
        nanosleep(&ts, NULL);
    }
}

/* Runs the flight loop until the simulator's log holds TEXT (at most 10 s). */
static int cycle_until_logged(const char *text)
{
    /* 5000 cycles of 2 ms make the 10 s. The log is searched before each cycle, so text already
       there returns at once. */
    for (int k = 0; k < 5000; k++) {
        if (strstr(sim_log, text))
            return 1;
        cycles(1);
    }
    return 0;
}

/* Reads from FD until a whole LED frame (STX "20" 8 digits ETX) arrived. */
static int read_reply(int fd, char *buf, size_t size)
{
    size_t got = 0;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        /* The 10 s limit applies to each wait, not to the whole reply. */
        if (poll(&p, 1, 10000) <= 0)
            return 0;
        /* A frame may arrive in pieces, so each read appends to the last. One byte stays free for
           the terminator that strstr needs. */
        ssize_t n = read(fd, buf + got, size - got - 1);
        if (n <= 0)
            return 0;
        got += (size_t)n;
        buf[got] = 0;
        const char *led = strstr(buf, "\00220");
        /* The frame is 12 bytes: STX at index 0, "20" at 1 and 2, the digits at 3 to 10 and ETX at
           11. The length test comes first so that index 11 is not read in a frame still arriving. */
        if (led && strlen(led) >= 12 && led[11] == '\003')
            return 1;
        if (got >= size - 1)
            return 0;
    }
}

/* The bytes the process's heap holds in use, in every arena and in mapped
 * blocks. */
static long heap_in_use(void)
{
    struct mallinfo m = mallinfo();
    return (long)m.uordblks + (long)m.hblkhd;
}

/* One life cycle as the simulator runs it: load, start, enable, a few
 * cycles, disable, stop, unload. */
static void life_cycle(const char *module)
{
    void *h = dlopen(module, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        check(0, "the module loads again");
        return;
    }
    int (*start)(char *, char *, char *) = (int (*)(char *, char *, char *))symbol(h, "XPluginStart");
    int (*enable)(void) = (int (*)(void))symbol(h, "XPluginEnable");
    void (*disable)(void) = (void (*)(void))symbol(h, "XPluginDisable");
    void (*stop)(void) = (void (*)(void))symbol(h, "XPluginStop");
    char name[256], sig[256], desc[256];
    check(start(name, sig, desc) == 1 && enable() == 1, "the module starts again");
    cycles(10);
    disable();
    stop();
    check(dlclose(h) == 0, "the module unloads again");
}

static void load_and_unload(const char *module)
{
    void *h = dlopen(module, RTLD_NOW | RTLD_LOCAL);
    check(h && dlclose(h) == 0, "the module loads and unloads");
}

/* After the first life cycle and a few loads, which leave what the process
 * keeps once (the arenas of the threads; the loader's own records, which
 * glibc 2.31 grows over the first loads of any module that names
 * libpthread, one with no code of its own too, and then no more), neither
 * further life cycles nor loads and unloads may leave anything on the
 * heap. */
static void heap_stays(const char *module, int more)
{
    for (int k = 0; k < 10; k++)
        load_and_unload(module);
    const long first = heap_in_use();
    for (int k = 0; k < more; k++)
        life_cycle(module);
    const long cycled = heap_in_use();
    const int loads = 60;
    for (int k = 0; k < loads; k++)
        load_and_unload(module);
    const long loaded = heap_in_use();
    fprintf(stderr,
            "host231: heap in use %ld bytes after the first life cycle and 10 loads, %+ld after %d more life cycles, "
            "%+ld after %d more loads\n",
            first, cycled - first, more, loaded - cycled, loads);
    check(cycled == first, "no heap growth over the life cycles after the first");
    check(loaded == cycled, "no heap growth over the loads and unloads");
}

static int run_module(const char *module, const char *folder, int more)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("host231: pseudo-terminal");
        return 1;
    }
    const char *port = ptsname(master);
    if (chdir(folder) != 0) {
        perror("host231: folder");
        return 1;
    }
    FILE *ini = fopen("Resources/plugins/tavu_quintrel.ini", "w");
    if (!ini) {
        perror("host231: Resources/plugins/tavu_quintrel.ini");
        return 1;
    }
    fprintf(ini,
            "[mode]\nlog = on\n[serial]\nport = %s\n"
            "[Key0001]\nmode = loop\ndataref = sim/cockpit/radios/com1_stdby_freq_hz\n"
            "type = int\nmin = 11800\nmax = 13697\nincrement = 100\n",
            port);
    fclose(ini);
    ref_named("sim/cockpit/radios/com1_stdby_freq_hz")->i = 12000;

    void *h = dlopen(module, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        fprintf(stderr, "host231: cannot load %s: %s\n", module, dlerror());
        return 1;
    }
    int (*start)(char *, char *, char *) = (int (*)(char *, char *, char *))symbol(h, "XPluginStart");
    int (*enable)(void) = (int (*)(void))symbol(h, "XPluginEnable");
    void (*disable)(void) = (void (*)(void))symbol(h, "XPluginDisable");
    void (*stop)(void) = (void (*)(void))symbol(h, "XPluginStop");
    void (*message)(int, int, void *) = (void (*)(int, int, void *))symbol(h, "XPluginReceiveMessage");

    char name[256], sig[256], desc[256];
    check(start(name, sig, desc) == 1, "XPluginStart returns 1");
    check(strcmp(name, "QuintrelIO") == 0, "the plugin's name");
    check(strstr(sim_log, "QuintrelIO: tavu ") == sim_log, "the version line comes first");
    check(enable() == 1, "XPluginEnable returns 1");
    check(cycle_until_logged(" opened"), "the serial port opened");

    char reply[4096];
    check(write(master, "\00220000001\003", 10) == 10, "the knob step is written");
    check(read_reply(master, reply, sizeof reply), "the plugin replied with its displays and lamps");
    for (int k = 0; k < 500 && ref_named("sim/cockpit/radios/com1_stdby_freq_hz")->i == 12000; k++)
        cycles(1);
    check(ref_named("sim/cockpit/radios/com1_stdby_freq_hz")->i == 12100, "the knob step reached the dataref");

    message(0, 102, NULL); /* the user's aircraft loaded: a reload */
    if (menu_handler)
        menu_handler(NULL, (void *)1);
    cycles(10);
    disable();
    stop();
    check(loop_cb == NULL, "the flight loop is unregistered at stop");
    check(dlclose(h) == 0, "the module unloads");
    heap_stays(module, more);
    close(master);

    struct stat st;
    check(stat("Resources/plugins/tavu_quintrel.log", &st) == 0 && st.st_size > 0, "the event log was written");
    return failures != 0;
}

static int run_probe(const char *probe)
{
    void *h = dlopen(probe, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        fprintf(stderr, "host231: cannot load %s: %s\n", probe, dlerror());
        return 1;
    }
    int (*exception)(void) = (int (*)(void))symbol(h, "probe_exception");
    int (*threads)(void) = (int (*)(void))symbol(h, "probe_threads");
    long (*fstat_size)(const char *) = (long (*)(const char *))symbol(h, "probe_fstat");
    void (*random)(uint32_t *, uint32_t *) = (void (*)(uint32_t *, uint32_t *))symbol(h, "probe_random");

    check(exception() == 1, "an exception is thrown and caught inside the module");
    /* Each call adds 1 + 2 + 3 + 4 = 10. The second call uses new threads, so it gives 10 again
       only if their thread-locals start at zero and the once-function does not run again. */
    check(threads() == 10 && threads() == 10, "threads, call_once, a reader-writer lock, thread-locals");
    /* An array and not a pointer to a literal, since mkstemp writes the chosen name over the X's. */
    char path[] = "/tmp/host231-XXXXXX";
    int fd = mkstemp(path);
    check(fd >= 0 && write(fd, "12345", 5) == 5, "a file to stat");
    close(fd);
    check(fstat_size(path) == 5, "fstat gives the size");
    unlink(path);
    int differ = 0;
    for (int k = 0; k < 5; k++) {
        uint32_t a = 0, b = 0;
        random(&a, &b);
        /* Adds 1 for each pair that differs. One differing pair is enough, so a chance repeat does
           not fail the check. */
        differ += a != b;
    }
    check(differ > 0, "arc4random varies");
    check(dlclose(h) == 0, "the probe unloads");
    return failures != 0;
}

int main(int argc, char **argv)
{
    int rc;
    if (argc == 3 && strcmp(argv[1], "--probe") == 0)
        rc = run_probe(argv[2]);
    else if (argc == 3 || argc == 4)
        rc = run_module(argv[1], argv[2], argc == 4 ? atoi(argv[3]) : 1);
    else {
        fprintf(stderr, "usage: host231 MODULE FOLDER [LIFE_CYCLES] | host231 --probe PROBE\n");
        return 2;
    }
    fprintf(stderr, "host231: %s\n", rc == 0 ? "all checks passed" : "FAILED");
    return rc;
}
