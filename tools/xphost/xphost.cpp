/*
 * Stands in for the simulator's plugin API, in memory: the extern "C" functions at the end answer
 * the plugin's calls from the tables that the xphost functions fill, change and read back. The
 * handles given to the plugin are plain pointers to objects these tables own, so reset() makes
 * them all invalid and belongs before the plugin starts. One recursive mutex guards the tables.
 * Calls back into the plugin (flight loop, menu, drawing, mouse) and the effects of commands
 * follow one pattern: copy what is needed under the lock, release it, then call, so that the
 * callee may use the API freely. The write observer is the exception and runs with the lock held.
 */
#include "xphost.h"

#include "support/xplm.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#if defined(_WIN32)
#include <windows.h>
#endif

// Built into a program (not as XPLM_64.dll), the host exports the functions
// that the module looks up at run time, so that the module finds them there.
#if defined(_WIN32) && defined(XPHOST_IN_PROGRAM)
#define XPHOST_LOOKED_UP __declspec(dllexport)
#else
#define XPHOST_LOOKED_UP
#endif

namespace xphost {
namespace {

// The int, the float and the two arrays are separate stores with no conversion between them; the
// bits in type decide which of them the API reaches. With type Int | Float, XPLMSetDatai(ref, 3)
// changes i and leaves f as it was.
struct dataref {
    std::string name;
    int type = 0;
    bool writable = true;
    int i = 0;
    float f = 0.0f;
    std::vector<float> fv;
    std::vector<int> iv;
    // Counts accepted writes through the XPLMSetData functions; the tests' own set_ and add_
    // functions leave it alone.
    int writes = 0;
    // Counts XPLMGetData calls with this handle, including those that ask for a type it lacks and
    // those that only ask for an array's size.
    int reads = 0;
};

// A command lives until reset() and keeps its name. Its effect, and the
// observer of every command, are replaced whole, never changed in place: a
// run holds its own reference, so that a command run takes no copy that
// allocates.
struct command {
    std::string name;
    // Null until on_command() gives the command an effect; running it before that is still logged
    // and shown to the observer.
    std::shared_ptr<const std::function<void(phase)>> effect;
};

// XPLMAppendMenuItem adds to items and checks together, so one index serves both and is also the
// item number the plugin gets.
struct menu {
    std::string title;
    XPLMMenuHandler_f handler = nullptr;
    void *menu_ref = nullptr;
    std::vector<std::pair<std::string, void *>> items;
    std::vector<int> checks;  // per item; -1 never set
};

// The address of this object is the window's XPLMWindowID. That is why the list holds pointers: it
// may grow or shrink without moving a window.
struct window {
    XPLMCreateWindow_t params{};
    window_info info{};
    std::vector<drawn_string> strings;  // of the last draw
};

// Recursive because on_command() calls add_command() with the lock held, and because a write
// observer runs under the lock and may read values back through the functions here.
std::recursive_mutex mu;
// Found by the plugin's C strings without a copy of the name (std::less<>).
std::map<std::string, std::unique_ptr<dataref>, std::less<>> datarefs;
std::map<std::string, std::unique_ptr<command>, std::less<>> commands;
std::vector<std::unique_ptr<menu>> menus;  // [0] is the plugins menu
std::vector<command_event> cmd_log;
// The wider switch: while false, neither commands, lookups nor missing names are recorded. The
// debug text depends on keeping_history alone.
bool keeping_records = true;
bool keeping_history = true;  // the command and lookup logs and debug_text grow with the run
std::vector<std::string> lookup_log;
std::vector<std::string> missing_log;  // names looked up and not found, each once

// Call with mu held. Datarefs and commands share the list, so a name missing as both appears once;
// a null name is left out.
void note_missing(const char *name)
{
    if (keeping_records && name && std::find(missing_log.begin(), missing_log.end(), name) == missing_log.end())
        missing_log.push_back(name);
}
std::function<void(const std::string &)> write_observer;
std::shared_ptr<const std::function<void(const std::string &, phase)>> command_observer;
// There is room for one flight loop: a second registration replaces the first.
XPLMFlightLoop_f loop_cb = nullptr;
// Zero suspends the callback while it stays registered; run_cycle() calls it for any other value.
float loop_interval = 0.0f;
void *loop_refcon = nullptr;
std::string aircraft_file, aircraft_path;
bool native_supported = true;
bool native_enabled = false;
int feature_error_count = 0;
std::string debug_text;
// Borrowed, not owned: the caller keeps the stream open while it is set. reset() leaves it in
// place.
std::FILE *debug_echo = nullptr;
std::thread::id main_thread = std::this_thread::get_id();
// Atomic, like the other call counters, because note_call() counts before the caller has taken mu.
std::atomic<int> foreign{0};
std::atomic<long> calls{0};
std::vector<std::unique_ptr<window>> wins;
int wins_created = 0, wins_destroyed = 0;
// Left, top, right, bottom. Heights grow upwards, so the top (1080) is the larger number.
int screen[4] = {0, 1080, 1920, 0};
window *drawing = nullptr;  // the window whose draw callback runs
int outside_draws = 0;
std::atomic<long> win_calls{0};  // calls of the window and drawing functions

// Call with mu held. ID is only compared, never followed, so the handle of a destroyed window can
// be passed in and gives null.
window *find_window(void *id)
{
    for (auto &w : wins)
        if (w.get() == id)
            return w.get();
    return nullptr;
}

// A null ID means the oldest window still there. An ID that is given but unknown yields null and
// does not fall back to that window.
window *window_or_first(void *id)
{
    if (id)
        return find_window(id);
    return wins.empty() ? nullptr : wins[0].get();
}

void note_call()
{
    calls++;
    if (std::this_thread::get_id() != main_thread)
        foreign++;
}

// Adding a name again changes its type and writable flag but keeps the object, its counters and
// its other values, so a handle the plugin already holds stays good.
dataref &ensure(const std::string &name, int type, bool writable)
{
    auto &slot = datarefs[name];
    if (!slot)
        slot = std::make_unique<dataref>();
    slot->name = name;
    slot->type = type;
    slot->writable = writable;
    return *slot;
}

dataref *find(std::string_view name)
{
    auto it = datarefs.find(name);
    return it == datarefs.end() ? nullptr : it->second.get();
}

// Call with mu held and after storing the value, so that the observer reads the new one. The
// observer runs under the lock: it may call back into the host on this thread, but must not wait
// for another thread that needs the host.
void written(dataref *d)
{
    d->writes++;
    if (write_observer)
        write_observer(d->name);
}

// Logs the command, then calls the observer, then the effect, so an observer sees a command before
// anything it causes. The shared pointers taken under the lock keep both functions alive even if
// the effect installs a replacement for itself or for the observer.
void run_command(void *ref, phase what)
{
    note_call();
    auto *c = static_cast<command *>(ref);
    if (!c)
        return;
    std::shared_ptr<const std::function<void(phase)>> effect;
    std::shared_ptr<const std::function<void(const std::string &, phase)>> observer;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        if (keeping_records && keeping_history)
            cmd_log.push_back({c->name, what});
        effect = c->effect;
        observer = command_observer;
    }
    // Two tests are needed: on_any_command(nullptr) leaves a valid pointer to an empty
    // std::function, and calling that would throw. The name is read after the lock is released, so
    // reset() must not run while a command does.
    if (observer && *observer)
        (*observer)(c->name, what);
    if (effect && *effect)
        (*effect)(what);
}

// A null OUT asks for the size. Otherwise it copies what fits and returns that number: with 8
// elements, offset 6 and max 5, min(5, 8 - 6) gives 2. An offset outside the array copies nothing
// and returns 0.
template <typename T>
int get_vector(std::vector<T> &v, T *out, int offset, int max)
{
    int size = static_cast<int>(v.size());
    if (!out)
        return size;
    if (offset < 0 || offset >= size || max <= 0)
        return 0;
    int n = std::min(max, size - offset);
    std::memcpy(out, v.data() + offset, sizeof(T) * static_cast<size_t>(n));
    return n;
}

// Never grows the array; elements past its end are dropped. With 4 elements, offset 3 and count 3,
// only element 3 is written.
template <typename T>
void set_vector(std::vector<T> &v, const T *in, int offset, int count)
{
    int size = static_cast<int>(v.size());
    if (!in || offset < 0 || count <= 0)
        return;
    for (int k = 0; k < count && offset + k < size; k++)
        v[static_cast<size_t>(offset + k)] = in[k];
}

}  // namespace

// Frees every dataref, command, menu and window, so the plugin must not use a handle from before.
// The debug echo stream and the cycle counter in run_cycle() carry on.
void reset()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    datarefs.clear();
    commands.clear();
    menus.clear();
    // The plugins menu must come first, since XPLMFindPluginsMenu returns menus[0].
    auto root = std::make_unique<menu>();
    root->title = "Plugins";
    menus.push_back(std::move(root));
    cmd_log.clear();
    keeping_records = true;
    keeping_history = true;
    lookup_log.clear();
    missing_log.clear();
    write_observer = nullptr;
    command_observer = nullptr;
    loop_cb = nullptr;
    loop_interval = 0.0f;
    loop_refcon = nullptr;
    aircraft_file.clear();
    aircraft_path.clear();
    native_supported = true;
    native_enabled = false;
    feature_error_count = 0;
    debug_text.clear();
    wins.clear();
    wins_created = wins_destroyed = 0;
    screen[0] = 0, screen[1] = 1080, screen[2] = 1920, screen[3] = 0;
    drawing = nullptr;
    outside_draws = 0;
    win_calls = 0;
    // The calling thread becomes the one that API calls are expected from, so call reset() on the
    // thread that will run the plugin.
    main_thread = std::this_thread::get_id();
    foreign = 0;
    calls = 0;
}

// Also sets the value of a name that exists already; this is not counted as a write and the
// observer is not told.
void add_int(const std::string &name, int value, bool writable)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    ensure(name, xplmType_Int, writable).i = value;
}

void add_float(const std::string &name, float value, bool writable)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    ensure(name, xplmType_Float, writable).f = value;
}

// All elements start at zero, and adding the name again zeroes and resizes them.
void add_float_array(const std::string &name, int size, bool writable)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    ensure(name, xplmType_FloatArray, writable).fv.assign(static_cast<size_t>(size), 0.0f);
}

void add_int_array(const std::string &name, int size, bool writable)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    ensure(name, xplmType_IntArray, writable).iv.assign(static_cast<size_t>(size), 0);
}

// Changes only what the API will accept and report; the stored values stay, so types can be
// combined or taken away on an existing name. An unknown name is ignored.
void set_types(const std::string &name, int types)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (auto *d = find(name))
        d->type = types;
}

bool has_dataref(const std::string &name)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    return find(name) != nullptr;
}

// Capitals stand for arrays ('F', 'I') and small letters for single values ('f', 'i'); 0 means no
// such name. An array is recognised by having elements. Of the scalars only a pure int is 'i': Int
// | Float gives 'f'. SIZE must not be null and is 0 for anything but an array.
char dataref_shape(const std::string &name, int *size)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    const dataref *d = find(name);
    *size = 0;
    if (!d)
        return 0;
    if (!d->iv.empty() || !d->fv.empty()) {
        *size = static_cast<int>(d->iv.empty() ? d->fv.size() : d->iv.size());
        return d->iv.empty() ? 'F' : 'I';
    }
    return (d->type & xplmType_Int) && !(d->type & (xplmType_Float | xplmType_Double)) ? 'i' : 'f';
}

// Plays the simulator's side: it changes the value even when the plugin may not write it, counts
// no write and calls no observer. Unknown names are ignored.
void set_int(const std::string &name, int value)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (auto *d = find(name))
        d->i = value;
}

void set_float(const std::string &name, float value)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (auto *d = find(name))
        d->f = value;
}

// An index outside the array is ignored, and the array does not grow.
void set_float_at(const std::string &name, int index, float value)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (auto *d = find(name); d && index >= 0 && index < static_cast<int>(d->fv.size()))
        d->fv[static_cast<size_t>(index)] = value;
}

void set_int_at(const std::string &name, int index, int value)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (auto *d = find(name); d && index >= 0 && index < static_cast<int>(d->iv.size()))
        d->iv[static_cast<size_t>(index)] = value;
}

// Reads the int store whatever the type is, so a float dataref does not show its value here. The
// plugin's read count is not touched.
int get_int(const std::string &name)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto *d = find(name);
    return d ? d->i : 0;
}

float get_float(const std::string &name)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto *d = find(name);
    return d ? d->f : 0.0f;
}

float get_float_at(const std::string &name, int index)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto *d = find(name);
    return d && index >= 0 && index < static_cast<int>(d->fv.size()) ? d->fv[static_cast<size_t>(index)] : 0.0f;
}

int get_int_at(const std::string &name, int index)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto *d = find(name);
    return d && index >= 0 && index < static_cast<int>(d->iv.size()) ? d->iv[static_cast<size_t>(index)] : 0;
}

std::string value_text(const std::string &name)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto *d = find(name);
    if (!d)
        return "?";
    char buf[32];
    if (d->type == xplmType_Int)
        return std::to_string(d->i);
    if (d->type == xplmType_Float) {
        std::snprintf(buf, sizeof buf, "%g", static_cast<double>(d->f));
        return buf;
    }
    std::string out = "[";
    // An array dataref fills one of the two vectors, so the sum of the sizes is the size of that
    // one.
    for (size_t k = 0; k < d->fv.size() + d->iv.size(); k++) {
        if (k)
            out += " ";
        if (d->type == xplmType_FloatArray)
            std::snprintf(buf, sizeof buf, "%g", static_cast<double>(d->fv[k]));
        else
            std::snprintf(buf, sizeof buf, "%d", d->iv[k]);
        out += buf;
    }
    return out + "]";
}

int writes(const std::string &name)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto *d = find(name);
    return d ? d->writes : 0;
}

int reads(const std::string &name)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto *d = find(name);
    return d ? d->reads : 0;
}

std::vector<std::string> lookups()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    return lookup_log;
}

std::vector<std::string> missing_names()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    return missing_log;
}

// Adding a command again keeps its object and its effect, so handles the plugin has found stay
// good.
void add_command(const std::string &name)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto &slot = commands[name];
    if (!slot)
        slot = std::make_unique<command>();
    slot->name = name;
}

std::vector<command_event> command_log()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    return cmd_log;
}

void keep_records(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    keeping_records = on;
}

// Switch this off for long runs. Missing names are still collected, because each is stored once,
// and debug text still goes to the echo stream.
void keep_history(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    keeping_history = on;
}

void clear_command_log()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    cmd_log.clear();
}

// Adds the command if it is not there yet. The effect is put in a new shared object, so a run
// already under way on another thread finishes with the old one.
void on_command(const std::string &name, std::function<void(phase)> effect)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    add_command(name);
    commands[name]->effect = std::make_shared<const std::function<void(phase)>>(std::move(effect));
}

void on_write(std::function<void(const std::string &)> observer)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    write_observer = std::move(observer);
}

void on_any_command(std::function<void(const std::string &, phase)> observer)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    command_observer = std::make_shared<const std::function<void(const std::string &, phase)>>(std::move(observer));
}

bool flight_loop_registered()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    return loop_cb != nullptr;
}

float flight_loop_interval()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    return loop_interval;
}

void *flight_loop_refcon()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    return loop_refcon;
}

// Calls the flight loop once, however short ELAPSED is against the interval: the interval is not
// counted down, and only zero holds the callback back. Returns what the callback returned, or 0
// when it was not called.
float run_cycle(float elapsed)
{
    XPLMFlightLoop_f cb;
    void *refcon;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        if (!loop_cb || loop_interval == 0.0f)
            return 0.0f;
        cb = loop_cb;
        refcon = loop_refcon;
    }
    // Counts from 1 over the life of the process; reset() does not start it again.
    static int counter = 0;
    float next = cb(elapsed, elapsed, ++counter, refcon);
    std::lock_guard<std::recursive_mutex> lock(mu);
    // The callback may have unregistered itself or registered another function meanwhile, and its
    // result must not overwrite that. If it unregisters itself and returns 1.0, loop_cb is null
    // here and the interval stays 0.
    if (loop_cb == cb)
        loop_interval = next;
    return next;
}

std::vector<menu_item> menu_items()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    std::vector<menu_item> out;
    for (auto &m : menus)
        for (auto &it : m->items)
            out.push_back({m->title, it.first, it.second});
    return out;
}

// Takes the first item with this text in a menu that has a handler. The plugins menu has none, so
// an entry there that merely opens a submenu of the same name is passed over.
bool choose_menu_item(const std::string &text)
{
    XPLMMenuHandler_f handler = nullptr;
    void *menu_ref = nullptr, *item_ref = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        for (auto &m : menus)
            for (auto &it : m->items)
                if (it.first == text && m->handler && !handler) {
                    handler = m->handler;
                    menu_ref = m->menu_ref;
                    item_ref = it.second;
                }
    }
    if (!handler)
        return false;
    // The lock is released by now, so the handler may create windows or change menus without
    // holding up other threads.
    handler(menu_ref, item_ref);
    return true;
}

// Kept as given; XPLMGetNthAircraftModel converts both on each call, by the path setting in force
// at that moment.
void set_aircraft(const std::string &file_name, const std::string &path)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    aircraft_file = file_name;
    aircraft_path = path;
}

// Taking support away also switches the feature off, and giving it back does not switch it on
// again.
void set_native_paths_supported(bool supported)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    native_supported = supported;
    if (!supported)
        native_enabled = false;
}

bool native_paths_enabled()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    return native_enabled;
}

int feature_errors()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    return feature_error_count;
}

// Splits at newlines. Text after the last newline counts as a line, but a closing newline adds no
// empty one: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> debug_lines()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    std::vector<std::string> out;
    size_t at = 0;
    while (at < debug_text.size()) {
        size_t nl = debug_text.find('\n', at);
        if (nl == std::string::npos)
            nl = debug_text.size();
        out.push_back(debug_text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// Removes the oldest N lines, counted as debug_lines() counts them: dropping 2 from "a\nb\nc"
// leaves "c". A larger N than there are lines empties the text.
void drop_debug_lines(size_t n)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    size_t at = 0;
    for (; n > 0 && at < debug_text.size(); n--) {
        size_t nl = debug_text.find('\n', at);
        at = nl == std::string::npos ? debug_text.size() : nl + 1;
    }
    debug_text.erase(0, at);
}

void echo_debug(std::FILE *out)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    debug_echo = out;
}

// Looks at the first item with this text. -1 can mean that there is no such item as well as that
// its check was never set.
int menu_check(const std::string &text)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    for (auto &m : menus)
        for (size_t i = 0; i < m->items.size(); i++)
            if (m->items[i].first == text)
                return i < m->checks.size() ? m->checks[i] : -1;
    return -1;
}

void set_screen_bounds(int left, int top, int right, int bottom)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    screen[0] = left, screen[1] = top, screen[2] = right, screen[3] = bottom;
}

// Copies in order of creation, hidden windows included, so they do not follow later changes.
std::vector<window_info> windows()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    std::vector<window_info> out;
    for (auto &w : wins)
        out.push_back(w->info);
    return out;
}

int windows_created()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    return wins_created;
}

int windows_destroyed()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    return wins_destroyed;
}

// Works from a list taken beforehand, because a draw callback may create or destroy windows and so
// change wins during the loop. A window created in this pass is first drawn in the next one.
void draw_windows()
{
    std::vector<window *> visible;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        for (auto &w : wins)
            if (w->info.visible)
                visible.push_back(w.get());
    }
    for (window *w : visible) {
        {
            std::lock_guard<std::recursive_mutex> lock(mu);
            if (!find_window(w))
                continue;  // destroyed by an earlier window's callback
            // Strings and box count start afresh, so they describe the last draw only, while draws
            // keeps adding up.
            w->strings.clear();
            w->info.dark_boxes = 0;
            w->info.draws++;
            // From here until the callback returns, XPLMDrawString and XPLMDrawTranslucentDarkBox
            // record into this window; at other times they count as drawing outside a callback.
            drawing = w;
        }
        // Needs no null check: XPLMCreateWindowEx refuses a window that lacks a callback.
        w->params.drawWindowFunc(w, w->params.refcon);
        std::lock_guard<std::recursive_mutex> lock(mu);
        drawing = nullptr;
    }
}

std::vector<drawn_string> drawn(void *id)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    window *w = window_or_first(id);
    return w ? w->strings : std::vector<drawn_string>();
}

// Rebuilds the window as lines of text from the strings of its last draw. Strings at the same
// height share a line, and the leftmost string of the whole window marks column 0.
std::vector<std::string> window_text(void *id)
{
    std::vector<drawn_string> strings = drawn(id);
    if (strings.empty())
        return {};
    int min_x = strings[0].x;
    for (auto &d : strings)
        min_x = std::min(min_x, d.x);
    // Heights grow upwards, so the larger y comes first. The stable sort keeps the drawing order
    // of strings at the same spot.
    std::stable_sort(strings.begin(), strings.end(),
                     [](const drawn_string &a, const drawn_string &b) { return a.y != b.y ? a.y > b.y : a.x < b.x; });
    std::vector<std::string> out;
    int y = 0;
    for (size_t k = 0; k < strings.size(); k++) {
        const drawn_string &d = strings[k];
        if (k == 0 || d.y != y) {
            out.emplace_back();
            y = d.y;
        }
        std::string &l = out.back();
        // Turns pixels into a character column. A string four character widths from the left edge
        // belongs at column 4; if its line holds "ab" so far, two spaces are added. A line already
        // that long gets the text appended directly.
        const size_t col = static_cast<size_t>((d.x - min_x) / FONT_WIDTH);
        if (l.size() < col)
            l.append(col - l.size(), ' ');
        l += d.text;
    }
    return out;
}

// Sends a press (1) and then a release (3) at the same point and returns the answer to the press.
// A missing or hidden window gets neither, and the result is 0.
int click_window(void *id, int x, int y)
{
    XPLMHandleMouseClick_f cb = nullptr;
    void *refcon = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        window *w = window_or_first(id);
        if (!w || !w->info.visible)
            return 0;
        cb = w->params.handleMouseClickFunc;
        refcon = w->params.refcon;
        // Fixes a null ID to the window found, so that the release cannot go to a different window
        // if the press destroys this one.
        id = w;
    }
    int taken = cb(id, x, y, 1, refcon);
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        // A press may close the window, as on a close button; a release would then reach the
        // plugin with a dead handle.
        if (!find_window(id))
            return taken;
    }
    cb(id, x, y, 3, refcon);
    return taken;
}

// Matches a whole string from the last draw, so draw_windows() has to run first. True means that
// the text was found, not that the plugin took the click.
bool click_text(const std::string &text, void *id)
{
    int x = 0, y = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        window *w = window_or_first(id);
        if (!w)
            return false;
        id = w;
        auto it =
            std::find_if(w->strings.begin(), w->strings.end(), [&](const drawn_string &d) { return d.text == text; });
        if (it == w->strings.end())
            return false;
        // Aims at the middle of the text: a label of 4 characters is hit two character widths from
        // its start.
        x = it->x + static_cast<int>(text.size()) * FONT_WIDTH / 2;
        y = it->y + FONT_HEIGHT / 2;
    }
    click_window(id, x, y);
    return true;
}

// Only hides the window, as its frame's close button would. It still exists and is not counted as
// destroyed; the plugin learns of it from XPLMGetWindowIsVisible.
void close_window(void *id)
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (window *w = window_or_first(id))
        w->info.visible = false;
}

// These calls are also part of host_calls(), since the window functions add to both counters.
long window_calls()
{
    return win_calls.load();
}

int draws_outside_callbacks()
{
    std::lock_guard<std::recursive_mutex> lock(mu);
    return outside_draws;
}

int foreign_thread_calls()
{
    return foreign.load();
}

long host_calls()
{
    return calls.load();
}

namespace {

// May be unused because XPHOST_WITHOUT_FEATURES leaves out the functions that call it.
[[maybe_unused]] bool is_native_paths(const char *feature)
{
    return feature && std::strcmp(feature, "XPLM_USE_NATIVE_PATHS") == 0;
}

// PATH (UTF-8), or a file name, in the form the plugin asked for; see
// set_aircraft.
std::string handed_path(const std::string &path)
{
    std::string out = path;
#if defined(_WIN32)
    // With native paths on, Windows gets forward slashes ("C:\A\b.acf" becomes "C:/A/b.acf"); with
    // them off, backslashes, and the text is then converted to the ANSI code page.
    const char from = native_enabled ? '\\' : '/';
    const char to = native_enabled ? '/' : '\\';
    std::replace(out.begin(), out.end(), from, to);
    if (!native_enabled && !out.empty()) {
        // A length of -1 makes the count include the closing zero, which is why the result is cut
        // to m - 1 at the end. If a conversion fails, the UTF-8 text is handed over as it is.
        int n = MultiByteToWideChar(CP_UTF8, 0, out.c_str(), -1, nullptr, 0);
        std::wstring wide(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
        if (n > 0 && MultiByteToWideChar(CP_UTF8, 0, out.c_str(), -1, wide.data(), n) == n) {
            int m = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
            std::string ansi(m > 0 ? static_cast<size_t>(m) : 0, '\0');
            if (m > 0 && WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi.data(), m, nullptr, nullptr) == m) {
                ansi.resize(static_cast<size_t>(m - 1));
                out = ansi;
            }
        }
    }
#endif
    return out;
}

}  // namespace

}  // namespace xphost

using namespace xphost;

extern "C" {

XPLMDataRef XPLMFindDataRef(const char *name)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    // Logs every lookup, repeated and failed ones too, and a null name as "". The missing list
    // below takes a name once.
    if (keeping_records && keeping_history)
        lookup_log.push_back(name ? name : "");
    XPLMDataRef found = name ? find(name) : nullptr;
    if (!found)
        note_missing(name);
    return found;
}

// The read is counted before the type is checked. A dataref without the int type gives 0, not its
// float value rounded.
int XPLMGetDatai(XPLMDataRef ref)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto *d = static_cast<dataref *>(ref);
    if (d)
        d->reads++;
    return d && (d->type & xplmType_Int) ? d->i : 0;
}

float XPLMGetDataf(XPLMDataRef ref)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto *d = static_cast<dataref *>(ref);
    if (d)
        d->reads++;
    return d && (d->type & xplmType_Float) ? d->f : 0.0f;
}

// A null handle, a read-only dataref or a wrong type is ignored silently: no write is counted and
// the observer is not called.
void XPLMSetDatai(XPLMDataRef ref, int value)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto *d = static_cast<dataref *>(ref);
    if (!d || !d->writable || !(d->type & xplmType_Int))
        return;
    d->i = value;
    written(d);
}

void XPLMSetDataf(XPLMDataRef ref, float value)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto *d = static_cast<dataref *>(ref);
    if (!d || !d->writable || !(d->type & xplmType_Float))
        return;
    d->f = value;
    written(d);
}

int XPLMGetDatavi(XPLMDataRef ref, int *out, int offset, int max)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto *d = static_cast<dataref *>(ref);
    if (d)
        d->reads++;
    return d && (d->type & xplmType_IntArray) ? get_vector(d->iv, out, offset, max) : 0;
}

int XPLMGetDatavf(XPLMDataRef ref, float *out, int offset, int max)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto *d = static_cast<dataref *>(ref);
    if (d)
        d->reads++;
    return d && (d->type & xplmType_FloatArray) ? get_vector(d->fv, out, offset, max) : 0;
}

// Once handle, flag and type are accepted the call counts as a write, even if no element lay
// inside the array.
void XPLMSetDatavi(XPLMDataRef ref, int *values, int offset, int count)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto *d = static_cast<dataref *>(ref);
    if (!d || !d->writable || !(d->type & xplmType_IntArray))
        return;
    set_vector(d->iv, values, offset, count);
    written(d);
}

void XPLMSetDatavf(XPLMDataRef ref, float *values, int offset, int count)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto *d = static_cast<dataref *>(ref);
    if (!d || !d->writable || !(d->type & xplmType_FloatArray))
        return;
    set_vector(d->fv, values, offset, count);
    written(d);
}

int XPLMGetDataRefTypes(XPLMDataRef ref)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto *d = static_cast<dataref *>(ref);
    return d ? d->type : 0;
}

// Unlike datarefs, commands are not entered in the lookup log; a name that is not found goes to
// the missing list.
XPLMCommandRef XPLMFindCommand(const char *name)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (!name)
        return nullptr;
    auto it = commands.find(std::string_view(name));
    if (it == commands.end()) {
        note_missing(name);
        return nullptr;
    }
    return it->second.get();
}

void XPLMCommandOnce(XPLMCommandRef cmd)
{
    run_command(cmd, phase::once);
}

// Begin and end are passed on as they come; whether they pair up is not checked here, so a test
// has to look at the log.
void XPLMCommandBegin(XPLMCommandRef cmd)
{
    run_command(cmd, phase::begin);
}

void XPLMCommandEnd(XPLMCommandRef cmd)
{
    run_command(cmd, phase::end);
}

void XPLMRegisterFlightLoopCallback(XPLMFlightLoop_f callback, float interval, void *refcon)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    loop_cb = callback;
    loop_interval = interval;
    loop_refcon = refcon;
}

// Does nothing unless CALLBACK is the one registered, so removing an old callback cannot stop its
// successor. The refcon is not compared.
void XPLMUnregisterFlightLoopCallback(XPLMFlightLoop_f callback, void *)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (loop_cb == callback) {
        loop_cb = nullptr;
        loop_interval = 0.0f;
        loop_refcon = nullptr;
    }
}

XPLMMenuID XPLMFindPluginsMenu(void)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (menus.empty()) {
        auto root = std::make_unique<menu>();
        root->title = "Plugins";
        menus.push_back(std::move(root));
    }
    return menus[0].get();
}

// Returns the new item's number, counted from 0, for use as PARENT_ITEM in XPLMCreateMenu or with
// XPLMCheckMenuItem; -1 when the menu or text is null.
int XPLMAppendMenuItem(XPLMMenuID id, const char *text, void *item_ref, int)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto *m = static_cast<menu *>(id);
    if (!m || !text)
        return -1;
    m->items.emplace_back(text, item_ref);
    m->checks.push_back(-1);
    return static_cast<int>(m->items.size()) - 1;
}

// A parent, if given, must already have the item numbered PARENT_ITEM, or null is returned. The
// link is checked but not stored: all menus lie in one flat list.
XPLMMenuID XPLMCreateMenu(const char *title, XPLMMenuID parent, int parent_item, XPLMMenuHandler_f handler,
                          void *menu_ref)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto *p = static_cast<menu *>(parent);
    if (!title || (p && (parent_item < 0 || parent_item >= static_cast<int>(p->items.size()))))
        return nullptr;
    auto m = std::make_unique<menu>();
    m->title = title;
    m->handler = handler;
    m->menu_ref = menu_ref;
    menus.push_back(std::move(m));
    return menus.back().get();
}

// The caller's buffers must hold 256 and 512 bytes; longer texts are cut and still end with a
// zero. An index other than 0 yields two empty strings.
void XPLMGetNthAircraftModel(int index, char *file_name, char *path)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    const std::string f = index == 0 ? handed_path(aircraft_file) : std::string();
    const std::string p = index == 0 ? handed_path(aircraft_path) : std::string();
    std::snprintf(file_name, 256, "%s", f.c_str());
    std::snprintf(path, 512, "%s", p.c_str());
}

// An older simulator has none of the three feature functions: the host
// built with XPHOST_WITHOUT_FEATURES stands in for one.
#if !defined(XPHOST_WITHOUT_FEATURES)
XPHOST_LOOKED_UP int XPLMHasFeature(const char *feature)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    return is_native_paths(feature) && native_supported ? 1 : 0;
}

// Asking about a feature the host does not have counts as an error, so a plugin should ask
// XPLMHasFeature first, which never does.
XPHOST_LOOKED_UP int XPLMIsFeatureEnabled(const char *feature)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (!is_native_paths(feature) || !native_supported) {
        feature_error_count++;  // the simulator reports an error here
        return 0;
    }
    return native_enabled ? 1 : 0;
}

XPHOST_LOOKED_UP void XPLMEnableFeature(const char *feature, int enable)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (!is_native_paths(feature) || !native_supported) {
        feature_error_count++;
        return;
    }
    native_enabled = enable != 0;
}
#endif

// Adds no newline, so a line may be built up over several calls. The echo works even when the
// history is off, and is flushed each time so that the text is out before a possible crash.
void XPLMDebugString(const char *text)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (!text)
        return;
    if (keeping_history)
        debug_text += text;
    if (debug_echo) {
        std::fputs(text, debug_echo);
        std::fflush(debug_echo);
    }
}

void XPLMCheckMenuItem(XPLMMenuID id, int item, int check)
{
    note_call();
    std::lock_guard<std::recursive_mutex> lock(mu);
    // ID is compared with the known menus instead of being followed, so an unknown menu or item
    // number has no effect.
    for (auto &m : menus)
        if (m.get() == id && item >= 0 && item < static_cast<int>(m->checks.size()))
            m->checks[static_cast<size_t>(item)] = check;
}

// Refuses a structure whose structSize differs from this header's, which would mean that the two
// sides disagree on its layout. Refused windows are not counted as created.
XPLMWindowID XPLMCreateWindowEx(XPLMCreateWindow_t *p)
{
    note_call();
    win_calls++;
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (!p || p->structSize != static_cast<int>(sizeof(XPLMCreateWindow_t)))
        return nullptr;
    auto w = std::make_unique<window>();
    w->params = *p;
    window_info &i = w->info;
    i.id = w.get();
    i.left = p->left, i.top = p->top, i.right = p->right, i.bottom = p->bottom;
    i.visible = p->visible != 0;
    i.decoration = p->decorateAsFloatingWindow;
    i.layer = p->layer;
    // Both stay at -2 until XPLMSetWindowPositioningMode is called, so a test can tell whether it
    // was.
    i.positioning_mode = i.monitor = -2;
    i.struct_size = p->structSize;
    i.all_callbacks = p->drawWindowFunc && p->handleMouseClickFunc && p->handleKeyFunc && p->handleCursorFunc &&
                      p->handleMouseWheelFunc && p->handleRightClickFunc;
    if (!i.all_callbacks)
        return nullptr;  // the simulator calls every one of them
    wins_created++;
    wins.push_back(std::move(w));
    return wins.back().get();
}

// Frees the object at once; that is why draw_windows() and click_window() look their window up
// again around callbacks. An unknown ID is ignored and not counted.
void XPLMDestroyWindow(XPLMWindowID id)
{
    note_call();
    win_calls++;
    std::lock_guard<std::recursive_mutex> lock(mu);
    for (auto it = wins.begin(); it != wins.end(); ++it)
        if (it->get() == id) {
            wins.erase(it);
            wins_destroyed++;
            return;
        }
}

// Any of the four pointers may be null. For an unknown window the outputs keep what they held.
void XPLMGetWindowGeometry(XPLMWindowID id, int *left, int *top, int *right, int *bottom)
{
    note_call();
    win_calls++;
    std::lock_guard<std::recursive_mutex> lock(mu);
    window *w = find_window(id);
    if (!w)
        return;
    if (left)
        *left = w->info.left;
    if (top)
        *top = w->info.top;
    if (right)
        *right = w->info.right;
    if (bottom)
        *bottom = w->info.bottom;
}

// Stored as given: neither the resizing limits nor the screen bounds are applied.
void XPLMSetWindowGeometry(XPLMWindowID id, int left, int top, int right, int bottom)
{
    note_call();
    win_calls++;
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (window *w = find_window(id))
        w->info.left = left, w->info.top = top, w->info.right = right, w->info.bottom = bottom;
}

int XPLMGetWindowIsVisible(XPLMWindowID id)
{
    note_call();
    win_calls++;
    std::lock_guard<std::recursive_mutex> lock(mu);
    window *w = find_window(id);
    return w && w->info.visible ? 1 : 0;
}

void XPLMSetWindowIsVisible(XPLMWindowID id, int visible)
{
    note_call();
    win_calls++;
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (window *w = find_window(id))
        w->info.visible = visible != 0;
}

void XPLMSetWindowTitle(XPLMWindowID id, const char *title)
{
    note_call();
    win_calls++;
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (window *w = find_window(id))
        w->info.title = title ? title : "";
}

void XPLMSetWindowResizingLimits(XPLMWindowID id, int min_width, int min_height, int max_width, int max_height)
{
    note_call();
    win_calls++;
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (window *w = find_window(id)) {
        w->info.min_width = min_width, w->info.min_height = min_height;
        w->info.max_width = max_width, w->info.max_height = max_height;
    }
}

void XPLMSetWindowPositioningMode(XPLMWindowID id, int mode, int monitor)
{
    note_call();
    win_calls++;
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (window *w = find_window(id))
        w->info.positioning_mode = mode, w->info.monitor = monitor;
}

void XPLMGetScreenBoundsGlobal(int *left, int *top, int *right, int *bottom)
{
    note_call();
    win_calls++;
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (left)
        *left = screen[0];
    if (top)
        *top = screen[1];
    if (right)
        *right = screen[2];
    if (bottom)
        *bottom = screen[3];
}

// Text drawn outside a draw callback is counted and dropped. A null colour is recorded as black, a
// null text as "". The word wrap argument is ignored.
void XPLMDrawString(float *rgb, int x, int y, const char *text, int *, int font)
{
    note_call();
    win_calls++;
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (!drawing) {
        outside_draws++;
        return;
    }
    drawn_string d{x, y, {0, 0, 0}, text ? text : "", font};
    if (rgb)
        d.rgb[0] = rgb[0], d.rgb[1] = rgb[1], d.rgb[2] = rgb[2];
    drawing->strings.push_back(std::move(d));
}

// Reports the same size for every font. window_text() and click_text() reckon with the same
// constants, so they agree with a layout the plugin computes from these numbers.
void XPLMGetFontDimensions(int, int *char_width, int *char_height, int *digits_only)
{
    note_call();
    win_calls++;
    if (char_width)
        *char_width = FONT_WIDTH;
    if (char_height)
        *char_height = FONT_HEIGHT;
    if (digits_only)
        *digits_only = 0;
}

void XPLMDrawTranslucentDarkBox(int, int, int, int)
{
    note_call();
    win_calls++;
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (!drawing)
        outside_draws++;
    else
        drawing->info.dark_boxes++;
}

}  // extern "C"
