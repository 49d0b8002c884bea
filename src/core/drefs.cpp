#include "core/drefs.h"

#include "config/config.h"
#include "config/key_table.h"
#include "core/key_dispatch.h"
#include "support/logger.h"

#include <cstdio>
#include <cstring>

namespace {

// One row of the display tables. Main thread only, as every record here.
struct dref_entry {
    int32_t id;        // data id; -1 in the end row
    XPLMDataRef ref;   // null until resolved or when unknown
    const char *name;  // "" ends the table
    int32_t type;      // 1 int, 2 float, 8 float array
    float fvalue;
    int32_t ivalue;
};

// Every record of this file is written and read on the main thread only.

// The [display] power dataref, when the setting names one. Main thread.
XPLMDataRef power_ref = nullptr;
// The power name last told missing: told once until it is found. Main thread.
char power_told[sizeof settings_record::power];

// The late-lookup window: open, the passes it has made, the age of the
// lookups in flight-loop seconds, and the age of the next pass. A pass asked
// for by an input after the window closed keeps the same pace. Main thread.
bool late_open;
int late_passes;
bool late_wanted;
double late_age;
double late_next;
constexpr int LATE_PASSES = 30;

// 1 while the COM lines show the 8.33 kHz rows. Main thread.
int32_t com_833_on = 0;
// The power state (drefs_power_on). Main thread.
int32_t powered = 1;

// What the reply shows of the rows, by data id: each row's cached value, 0
// while it is not resolved, 0 at the ids of no row. Kept as a row's handle
// or value changes, so that a publication copies it whole. Main thread.
int32_t shown_ival[REPLY_IDS];
float shown_fval[REPLY_IDS];

}  // namespace

// Read table. The ids are not contiguous, and 35 stands before 34. Main
// thread: handles at resolution, values at every cycle.
static dref_entry dt[] = {
    {0, nullptr, "sim/cockpit/radios/com1_freq_hz", 1, 0.0f, 0},
    {1, nullptr, "sim/cockpit/radios/com1_stdby_freq_hz", 1, 0.0f, 0},
    {2, nullptr, "sim/cockpit/radios/com2_freq_hz", 1, 0.0f, 0},
    {3, nullptr, "sim/cockpit/radios/com2_stdby_freq_hz", 1, 0.0f, 0},
    {4, nullptr, "sim/cockpit/radios/nav1_freq_hz", 1, 0.0f, 0},
    {5, nullptr, "sim/cockpit/radios/nav1_stdby_freq_hz", 1, 0.0f, 0},
    {6, nullptr, "sim/cockpit/radios/nav2_freq_hz", 1, 0.0f, 0},
    {7, nullptr, "sim/cockpit/radios/nav2_stdby_freq_hz", 1, 0.0f, 0},
    {8, nullptr, "sim/cockpit/radios/adf1_freq_hz", 1, 0.0f, 0},
    {9, nullptr, "sim/cockpit/radios/adf2_freq_hz", 1, 0.0f, 0},
    {10, nullptr, "sim/cockpit/radios/dme_freq_hz", 1, 0.0f, 0},
    {12, nullptr, "sim/cockpit/radios/transponder_code", 1, 0.0f, 0},
    {13, nullptr, "sim/cockpit2/gauges/actuators/barometer_setting_in_hg_pilot", 2, 0.0f, 0},
    {14, nullptr, "sim/cockpit/radios/nav1_obs_degm", 2, 0.0f, 0},
    {15, nullptr, "sim/cockpit/radios/nav2_obs_degm", 2, 0.0f, 0},
    {20, nullptr, "sim/cockpit/radios/nav1_dme_dist_m", 2, 0.0f, 0},
    {21, nullptr, "sim/cockpit/radios/nav2_dme_dist_m", 2, 0.0f, 0},
    {22, nullptr, "sim/cockpit/radios/standalone_dme_dist_m", 2, 0.0f, 0},
    {27, nullptr, "sim/cockpit/autopilot/altitude", 2, 0.0f, 0},
    {28, nullptr, "sim/cockpit/autopilot/vertical_velocity", 2, 0.0f, 0},
    {29, nullptr, "sim/cockpit/autopilot/airspeed", 2, 0.0f, 0},
    {30, nullptr, "sim/cockpit/autopilot/heading_mag", 2, 0.0f, 0},
    {31, nullptr, "sim/cockpit/autopilot/autopilot_mode", 1, 0.0f, 0},
    {32, nullptr, "sim/cockpit/autopilot/autopilot_state", 1, 0.0f, 0},
    {33, nullptr, "sim/cockpit/autopilot/backcourse_on", 1, 0.0f, 0},
    {35, nullptr, "sim/cockpit/autopilot/heading_roll_mode", 1, 0.0f, 0},
    {34, nullptr, "sim/cockpit/autopilot/flight_director_roll", 2, 0.0f, 0},
    {36, nullptr, "sim/cockpit2/radios/actuators/HSI_source_select_pilot", 1, 0.0f, 0},
    {40, nullptr, "sim/cockpit2/radios/indicators/nav1_bearing_deg_mag", 2, 0.0f, 0},
    {41, nullptr, "sim/cockpit2/radios/indicators/nav2_bearing_deg_mag", 2, 0.0f, 0},
    {42, nullptr, "sim/cockpit/radios/transponder_light", 1, 0.0f, 0},
    {-1, nullptr, "", 0, 0.0f, 0},
};

// The COM radios in 8.33 kHz channels, in kHz (121805 reads 121.805). Main
// thread, as dt.
static dref_entry dt833[] = {
    {50, nullptr, "sim/cockpit2/radios/actuators/com1_frequency_hz_833", 1, 0.0f, 0},
    {51, nullptr, "sim/cockpit2/radios/actuators/com1_standby_frequency_hz_833", 1, 0.0f, 0},
    {52, nullptr, "sim/cockpit2/radios/actuators/com2_frequency_hz_833", 1, 0.0f, 0},
    {53, nullptr, "sim/cockpit2/radios/actuators/com2_standby_frequency_hz_833", 1, 0.0f, 0},
    {-1, nullptr, "", 0, 0.0f, 0},
};

// Looked up with every load and in the late lookups, as the simulator has
// always seen them; nothing reads or writes through them.
struct lookup_only {
    const char *name;
    XPLMDataRef ref;  // main thread
};
lookup_only looked_up[] = {
    {"sim/cockpit/electrical/battery_on", nullptr},
    {"sim/cockpit2/switches/panel_brightness_ratio", nullptr},
    {"sim/cockpit2/switches/instrument_brightness_ratio", nullptr},
};

// The row's id as the reply shows it, after its handle or value changed.
static void show_row(const dref_entry *e)
{
    if (e->id < 0 || e->id >= REPLY_IDS)
        return;
    if (e->type == xplmType_Int)
        shown_ival[e->id] = e->ref ? e->ivalue : 0;
    else if (e->type == xplmType_Float)
        shown_fval[e->id] = e->ref ? e->fvalue : 0.0f;
}

static void register_table(dref_entry *table, bool log_found)
{
    for (dref_entry *e = table; e->name[0] != '\0'; e++) {
        XPLMDataRef ref = XPLMFindDataRef(e->name);
        e->ref = ref;
        show_row(e);
        if (ref && log_found)
            log_write("DataRef found: %s", e->name);
    }
}

static void unregister_table(dref_entry *table)
{
    for (dref_entry *e = table; e->name[0] != '\0'; e++) {
        e->ref = nullptr;
        show_row(e);
    }
}

void drefs_register()
{
    register_table(dt, true);

    // The 8.33 kHz rows only when asked for: without the setting, the lookups
    // and their log lines are those of dt alone.
    const bool com_833 = config_com_833_on();
    if (com_833)
        register_table(dt833, true);
    else
        unregister_table(dt833);
    com_833_on = com_833 ? 1 : 0;

    XPLMDataRef power = nullptr;
    if (config_in_force().power[0] != '\0') {
        power = XPLMFindDataRef(config_in_force().power);
        if (power) {
            log_write("DataRef found: %s", config_in_force().power);
            power_told[0] = '\0';
        } else if (std::strcmp(power_told, config_in_force().power) != 0) {
            log_write("Could not found dataref: %s", config_in_force().power);
            std::memcpy(power_told, config_in_force().power, sizeof power_told);
        }
    }
    power_ref = power;
    if (!power)
        powered = 1;

    for (lookup_only &l : looked_up)
        l.ref = XPLMFindDataRef(l.name);
}

static void update_table(dref_entry *table)
{
    for (dref_entry *e = table; e->name[0] != '\0'; e++) {
        XPLMDataRef ref = e->ref;
        if (!ref)
            continue;
        const auto id = static_cast<uint32_t>(e->id);
        if (e->type == xplmType_Int) {
            e->ivalue = XPLMGetDatai(ref);
            if (id < REPLY_IDS)
                shown_ival[id] = e->ivalue;
        } else if (e->type == xplmType_Float) {
            e->fvalue = XPLMGetDataf(ref);
            if (id < REPLY_IDS)
                shown_fval[id] = e->fvalue;
        }
    }
}

void drefs_update()
{
    update_table(dt);
    if (com_833_on)
        update_table(dt833);
    // An int or a float dataref: the simulator answers the other type's read
    // with 0, so the display is off only while both read 0.
    if (XPLMDataRef power = power_ref)
        powered = XPLMGetDatai(power) != 0 || XPLMGetDataf(power) != 0.0f ? 1 : 0;
}

static const dref_entry *find_row(int32_t id, int32_t type)
{
    for (const dref_entry *table : {static_cast<const dref_entry *>(dt), static_cast<const dref_entry *>(dt833)})
        for (const dref_entry *e = table; e->name[0] != '\0'; e++)
            if (e->id == id && e->type == type && e->ref)
                return e;
    return nullptr;
}

int32_t drefs_getint_by_id(int32_t id)
{
    const dref_entry *e = find_row(id, xplmType_Int);
    return e ? e->ivalue : 0;
}

float drefs_getfloat_by_id(int32_t id)
{
    const dref_entry *e = find_row(id, xplmType_Float);
    return e ? e->fvalue : 0.0f;
}

void drefs_fill_reply(reply_snapshot *s)
{
    static_assert(sizeof s->ival == sizeof shown_ival && sizeof s->fval == sizeof shown_fval, "one value an id");
    std::memcpy(s->ival, shown_ival, sizeof shown_ival);
    std::memcpy(s->fval, shown_fval, sizeof shown_fval);
    s->com_833 = com_833_on;
    s->powered = powered;
}

int32_t drefs_power_on()
{
    return powered;
}

namespace {

// What the simulator reported for each key record's dataref at its last check.
enum fit_kind : uint8_t {
    FIT_OK,         // fits, or not checked (no handle, not a loop or dataref record, a host that does not say)
    FIT_TYPE,       // no index: the dataref has no single value of the record's type
    FIT_NOT_ARRAY,  // an index: the dataref has no array of the record's type
    FIT_PAST_END,   // an index at or past the array's end
};

struct record_fit {
    fit_kind kind;
    int32_t types;  // XPLMGetDataRefTypes
    int32_t size;   // the array's size, where it has one of the record's type
};

// By key record. Main thread.
record_fit fits[KEY_TABLE_SIZE];

// What the dataref is, by its type bits: its single values as a record
// can have them ("int and float"; double only where it is neither: the
// simulator offers most float datarefs as double too), else its arrays
// ("a float array of 16"), else what is left.
void describe_types(int32_t types, int32_t size, char *buf, size_t room)
{
    const bool i = (types & xplmType_Int) != 0, f = (types & xplmType_Float) != 0;
    if (i && f)
        std::snprintf(buf, room, "int and float");
    else if (i || f)
        std::snprintf(buf, room, "%s", i ? "int" : "float");
    else if (types & xplmType_Double)
        std::snprintf(buf, room, "double");
    else if (types & (xplmType_FloatArray | xplmType_IntArray)) {
        const char *what = (types & xplmType_FloatArray) && (types & xplmType_IntArray) ? "an int and float array"
                           : (types & xplmType_FloatArray)                              ? "a float array"
                                                                                        : "an int array";
        if (size > 0)
            std::snprintf(buf, room, "%s of %d", what, static_cast<int>(size));
        else
            std::snprintf(buf, room, "%s", what);
    } else if (types & xplmType_Data)
        std::snprintf(buf, room, "data");
    else
        std::snprintf(buf, room, "of a type the plugin cannot use");
}

// The dataref's name without its path: what a user finds in the aircraft's
// or the simulator's list under it.
const char *short_name(const char *name)
{
    const char *slash = std::strrchr(name, '/');
    return slash && slash[1] ? slash + 1 : name;
}

// The size of the dataref's array of TYPE (TYPE_INT or TYPE_FLOAT), or -1
// when it has none.
int32_t array_size(XPLMDataRef ref, int32_t types, int32_t type)
{
    if (type == TYPE_INT && (types & xplmType_IntArray))
        return XPLMGetDatavi(ref, nullptr, 0, 0);
    if (type == TYPE_FLOAT && (types & xplmType_FloatArray))
        return XPLMGetDatavf(ref, nullptr, 0, 0);
    return -1;
}

}  // namespace

void drefs_check_fit(int i)
{
    if (i < 0 || i >= KEY_TABLE_SIZE)
        return;
    record_fit &f = fits[i];
    f = record_fit{FIT_OK, 0, 0};
    const key_record &r = key_table_records()[i];
    const XPLMDataRef ref = dispatch_data_ref(i);
    if ((r.mode != MODE_LOOP && r.mode != MODE_DATAREF) || !ref || (r.type != TYPE_INT && r.type != TYPE_FLOAT))
        return;
    const int32_t types = XPLMGetDataRefTypes(ref);
    if (types == 0)
        return;  // the host does not say: written as ever
    f.types = types;
    const int32_t single = r.type == TYPE_INT ? xplmType_Int : xplmType_Float;
    const int32_t size = array_size(ref, types, r.type);
    f.size = size > 0 ? size : 0;
    if (r.index_plus_one <= 0) {
        if (!(types & single))
            f.kind = FIT_TYPE;
    } else if (size < 0) {
        f.kind = FIT_NOT_ARRAY;
    } else if (size > 0 && r.index_plus_one > size) {
        f.kind = FIT_PAST_END;
    }
    if (f.kind == FIT_OK)
        return;
    // An array of the other type only: its size is shown all the same.
    if (size < 0) {
        const int32_t other = array_size(ref, types, r.type == TYPE_INT ? TYPE_FLOAT : TYPE_INT);
        f.size = other > 0 ? other : 0;
    }
    if (!dispatch_first_time(i, KEY_LOGGED_MISFIT))
        return;
    char text[256];
    drefs_misfit_text(i, text, sizeof text);
    tell(TELL_SIM | TELL_LOG, "%s", text);
}

int drefs_misfit(int i)
{
    return i >= 0 && i < KEY_TABLE_SIZE && fits[i].kind != FIT_OK ? 1 : 0;
}

int drefs_misfit_text(int i, char *buf, int size)
{
    const size_t room = static_cast<size_t>(size);
    if (room == 0)
        return 0;
    buf[0] = '\0';
    if (!drefs_misfit(i))
        return 0;
    const record_fit &f = fits[i];
    const key_record &r = key_table_records()[i];
    char is[64];
    describe_types(f.types, f.size, is, sizeof is);
    const char *record_type = r.type == TYPE_FLOAT ? "float" : "int";
    const unsigned code = static_cast<unsigned>(r.code);
    const char *name = short_name(r.name);
    const bool arrays_only = !(f.types & (xplmType_Int | xplmType_Float | xplmType_Double)) &&
                             (f.types & (xplmType_FloatArray | xplmType_IntArray));
    switch (f.kind) {
    case FIT_TYPE:
        if (arrays_only)
            std::snprintf(buf, room, "[Key%04X] %s is %s, the record has no index", code, name, is);
        else
            std::snprintf(buf, room, "[Key%04X] %s is %s, the record is %s", code, name, is, record_type);
        break;
    case FIT_NOT_ARRAY:
        if (arrays_only)
            std::snprintf(buf, room, "[Key%04X] %s is %s, the record is %s", code, name, is, record_type);
        else
            std::snprintf(buf, room, "[Key%04X] %s is %s, not an array: the record has index %d", code, name, is,
                          static_cast<int>(r.index_plus_one - 1));
        break;
    case FIT_PAST_END: {
        const char *of = r.type == TYPE_FLOAT ? "a float array" : "an int array";
        std::snprintf(buf, room, "[Key%04X] %s is %s of %d, the record's index %d is past its end", code, name, of,
                      static_cast<int>(f.size), static_cast<int>(r.index_plus_one - 1));
        break;
    }
    default:
        break;
    }
    return 1;
}

namespace {

// One pass of the late lookups. Each missing name is looked up once: the
// pass keeps what it asked, and a second holder of the name takes the answer.
// What was asked is found again through a hash of the names, so that a pass
// costs in proportion to the names it visits. Main thread, as the records
// below.
struct late_lookup {
    const char *name;
    bool command;
    void *ref;
};
constexpr int LATE_ASKED_MAX = 2 * KEY_TABLE_SIZE + 64;
late_lookup late_asked[LATE_ASKED_MAX];
int late_asked_count;
int late_missing;

// Open addressing over late_asked: a slot holds an index into it, valid only
// while its stamp is the pass's own (no clearing between passes).
constexpr uint32_t LATE_SLOTS = 2048;  // a power of two, at least twice LATE_ASKED_MAX
static_assert(LATE_SLOTS >= 2 * LATE_ASKED_MAX && (LATE_SLOTS & (LATE_SLOTS - 1)) == 0);
uint32_t late_slot_stamp[LATE_SLOTS];
int16_t late_slot_index[LATE_SLOTS];
uint32_t late_stamp;

uint32_t late_hash(const char *name, bool command)
{
    uint32_t h = command ? 2166136261u ^ 1u : 2166136261u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++)
        h = (h ^ *p) * 16777619u;
    return h;
}

void *late_find(const char *name, bool command)
{
    uint32_t slot = late_hash(name, command) & (LATE_SLOTS - 1);
    for (; late_slot_stamp[slot] == late_stamp; slot = (slot + 1) & (LATE_SLOTS - 1)) {
        const late_lookup &l = late_asked[late_slot_index[slot]];
        if (l.command == command && std::strcmp(l.name, name) == 0) {
            if (!l.ref)
                late_missing++;
            return l.ref;
        }
    }
    void *ref = command ? XPLMFindCommand(name) : XPLMFindDataRef(name);
    if (late_asked_count < LATE_ASKED_MAX) {
        late_slot_stamp[slot] = late_stamp;
        late_slot_index[slot] = static_cast<int16_t>(late_asked_count);
        late_asked[late_asked_count++] = {name, command, ref};
    }
    if (ref)
        log_write("found late: %s", name);
    else
        late_missing++;
    return ref;
}

void late_table(dref_entry *table)
{
    for (dref_entry *e = table; e->name[0] != '\0'; e++)
        if (!e->ref) {
            e->ref = late_find(e->name, false);
            show_row(e);
        }
}

// Looks up what is still missing; returns how many names still are.
int late_pass()
{
    late_asked_count = 0;
    late_missing = 0;
    if (++late_stamp == 0) {  // wrapped: no slot may look current
        std::memset(late_slot_stamp, 0, sizeof late_slot_stamp);
        late_stamp = 1;
    }
    late_table(dt);
    for (lookup_only &l : looked_up)
        if (!l.ref)
            l.ref = static_cast<XPLMDataRef>(late_find(l.name, false));
    if (com_833_on)
        late_table(dt833);
    if (config_in_force().power[0] != '\0' && !power_ref)
        power_ref = late_find(config_in_force().power, false);
    const key_record *table = key_table_records();
    for (int i = 0; i < KEY_TABLE_SIZE && table[i].mode != MODE_NOP; i++) {
        key_binding b[KEY_BINDINGS];
        const int n = dispatch_bindings(i, b);
        for (int k = 0; k < n; k++) {
            if (b[k].ref)
                continue;
            if (b[k].name[0] != '\0')
                dispatch_bind(i, k, late_find(b[k].name, b[k].command != 0));
            if (!b[k].command)
                drefs_check_fit(i);
        }
    }
    return late_missing;
}

}  // namespace

void drefs_late_begin()
{
    late_open = true;
    late_passes = 0;
    late_wanted = false;
    late_age = 0.0;
    late_next = 1.0;
}

void drefs_late_want()
{
    late_wanted = true;
}

void drefs_late_cycle(float elapsed)
{
    if (!late_open && !late_wanted)
        return;
    if (elapsed > 0.0f)
        late_age += static_cast<double>(elapsed);
    if (late_age < late_next)
        return;
    // One pass per cycle at most, however long the cycle was.
    late_next = static_cast<double>(static_cast<long long>(late_age)) + 1.0;
    late_wanted = false;
    const int missing = late_pass();
    if (late_open && (missing == 0 || ++late_passes >= LATE_PASSES))
        late_open = false;
}

static void reset_table(dref_entry *table)
{
    for (dref_entry *e = table; e->name[0] != '\0'; e++) {
        e->ref = nullptr;
        e->fvalue = 0.0f;
        e->ivalue = 0;
        show_row(e);
    }
}

void drefs_reset()
{
    reset_table(dt);
    reset_table(dt833);
    for (lookup_only &l : looked_up)
        l.ref = nullptr;
    com_833_on = 0;
    powered = 1;
    power_ref = nullptr;
    power_told[0] = '\0';
    late_open = false;
    late_passes = 0;
    late_wanted = false;
    late_age = late_next = 0.0;
    late_asked_count = late_missing = 0;
    std::memset(late_slot_stamp, 0, sizeof late_slot_stamp);
    late_stamp = 0;
    for (record_fit &f : fits)
        f = record_fit{};
}
