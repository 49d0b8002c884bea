#include "core/drefs.h"

#include "config/config.h"
#include "config/key_table.h"
#include "core/key_dispatch.h"
#include "core/plugin.h"
#include "support/logger.h"

#include <cstdio>
#include <cstring>

namespace {

// One row of the display tables: its data id, its name and its type (1 int,
// 2 float, 8 float array). The handle and the cached value are the row's
// dref_value in the plugin's drefs_state.
struct dref_row {
    int32_t id;        // data id; -1 in the end row
    const char *name;  // "" ends the table
    int32_t type;
};

constexpr int LATE_PASSES = 30;

// One display table: its rows, and their values in the plugin's record.
struct dref_table {
    const dref_row *rows;
    dref_value *values;
    drefs_state *d;
};

}  // namespace

// Read table. The ids are not contiguous, and 35 stands before 34.
constexpr dref_row dt_rows[] = {
    {0, "sim/cockpit/radios/com1_freq_hz", 1},
    {1, "sim/cockpit/radios/com1_stdby_freq_hz", 1},
    {2, "sim/cockpit/radios/com2_freq_hz", 1},
    {3, "sim/cockpit/radios/com2_stdby_freq_hz", 1},
    {4, "sim/cockpit/radios/nav1_freq_hz", 1},
    {5, "sim/cockpit/radios/nav1_stdby_freq_hz", 1},
    {6, "sim/cockpit/radios/nav2_freq_hz", 1},
    {7, "sim/cockpit/radios/nav2_stdby_freq_hz", 1},
    {8, "sim/cockpit/radios/adf1_freq_hz", 1},
    {9, "sim/cockpit/radios/adf2_freq_hz", 1},
    {10, "sim/cockpit/radios/dme_freq_hz", 1},
    {12, "sim/cockpit/radios/transponder_code", 1},
    {13, "sim/cockpit2/gauges/actuators/barometer_setting_in_hg_pilot", 2},
    {14, "sim/cockpit/radios/nav1_obs_degm", 2},
    {15, "sim/cockpit/radios/nav2_obs_degm", 2},
    {20, "sim/cockpit/radios/nav1_dme_dist_m", 2},
    {21, "sim/cockpit/radios/nav2_dme_dist_m", 2},
    {22, "sim/cockpit/radios/standalone_dme_dist_m", 2},
    {27, "sim/cockpit/autopilot/altitude", 2},
    {28, "sim/cockpit/autopilot/vertical_velocity", 2},
    {29, "sim/cockpit/autopilot/airspeed", 2},
    {30, "sim/cockpit/autopilot/heading_mag", 2},
    {31, "sim/cockpit/autopilot/autopilot_mode", 1},
    {32, "sim/cockpit/autopilot/autopilot_state", 1},
    {33, "sim/cockpit/autopilot/backcourse_on", 1},
    {35, "sim/cockpit/autopilot/heading_roll_mode", 1},
    {34, "sim/cockpit/autopilot/flight_director_roll", 2},
    {36, "sim/cockpit2/radios/actuators/HSI_source_select_pilot", 1},
    {40, "sim/cockpit2/radios/indicators/nav1_bearing_deg_mag", 2},
    {41, "sim/cockpit2/radios/indicators/nav2_bearing_deg_mag", 2},
    {42, "sim/cockpit/radios/transponder_light", 1},
    {-1, "", 0},
};

// The COM radios in 8.33 kHz channels, in kHz (121805 reads 121.805).
constexpr dref_row dt833_rows[] = {
    {50, "sim/cockpit2/radios/actuators/com1_frequency_hz_833", 1},
    {51, "sim/cockpit2/radios/actuators/com1_standby_frequency_hz_833", 1},
    {52, "sim/cockpit2/radios/actuators/com2_frequency_hz_833", 1},
    {53, "sim/cockpit2/radios/actuators/com2_standby_frequency_hz_833", 1},
    {-1, "", 0},
};

static_assert(sizeof dt_rows / sizeof dt_rows[0] == DREFS_DT_ROWS + 1, "the read table's rows and its end");
static_assert(sizeof dt833_rows / sizeof dt833_rows[0] == DREFS_DT833_ROWS + 1, "the 8.33 kHz rows and their end");

// Looked up with every load and in the late lookups, as the simulator has
// always seen them; nothing reads or writes through them (their handles:
// drefs_state::looked_up).
constexpr const char *looked_up_names[DREFS_LOOKED_UP] = {
    "sim/cockpit/electrical/battery_on",
    "sim/cockpit2/switches/panel_brightness_ratio",
    "sim/cockpit2/switches/instrument_brightness_ratio",
};

static dref_table dt_of(drefs_state &d)
{
    return {dt_rows, d.dt, &d};
}

static dref_table dt833_of(drefs_state &d)
{
    return {dt833_rows, d.dt833, &d};
}

// Row I's id as the reply shows it, after its handle or value changed.
static void show_row(dref_table t, int i)
{
    const dref_row &e = t.rows[i];
    const dref_value &v = t.values[i];
    if (e.id < 0 || e.id >= REPLY_IDS)
        return;
    if (e.type == xplmType_Int)
        t.d->shown_ival[e.id] = v.ref ? v.ivalue : 0;
    else if (e.type == xplmType_Float)
        t.d->shown_fval[e.id] = v.ref ? v.fvalue : 0.0f;
}

static void register_table(dref_table t, bool log_found)
{
    for (int i = 0; t.rows[i].name[0] != '\0'; i++) {
        XPLMDataRef ref = XPLMFindDataRef(t.rows[i].name);
        t.values[i].ref = ref;
        show_row(t, i);
        if (ref && log_found)
            log_write("DataRef found: %s", t.rows[i].name);
    }
}

static void unregister_table(dref_table t)
{
    for (int i = 0; t.rows[i].name[0] != '\0'; i++) {
        t.values[i].ref = nullptr;
        show_row(t, i);
    }
}

void drefs_register(tavu_plugin *p)
{
    drefs_state &d = p->drefs;
    register_table(dt_of(d), true);

    // The 8.33 kHz rows only when asked for: without the setting, the lookups
    // and their log lines are those of dt alone.
    const bool com_833 = config_com_833_on(&p->config);
    if (com_833)
        register_table(dt833_of(d), true);
    else
        unregister_table(dt833_of(d));
    p->drefs.com_833_on = com_833 ? 1 : 0;

    XPLMDataRef power = nullptr;
    if (config_in_force(&p->config).power[0] != '\0') {
        power = XPLMFindDataRef(config_in_force(&p->config).power);
        if (power) {
            log_write("DataRef found: %s", config_in_force(&p->config).power);
            p->drefs.power_told[0] = '\0';
        } else if (std::strcmp(p->drefs.power_told, config_in_force(&p->config).power) != 0) {
            log_write("Could not found dataref: %s", config_in_force(&p->config).power);
            std::memcpy(p->drefs.power_told, config_in_force(&p->config).power, sizeof p->drefs.power_told);
        }
    }
    p->drefs.power_ref = power;
    if (!power)
        p->drefs.powered = 1;

    for (int i = 0; i < DREFS_LOOKED_UP; i++)
        d.looked_up[i] = XPLMFindDataRef(looked_up_names[i]);
}

static void update_table(dref_table t)
{
    for (int i = 0; t.rows[i].name[0] != '\0'; i++) {
        dref_value &v = t.values[i];
        XPLMDataRef ref = v.ref;
        if (!ref)
            continue;
        const auto id = static_cast<uint32_t>(t.rows[i].id);
        if (t.rows[i].type == xplmType_Int) {
            v.ivalue = XPLMGetDatai(ref);
            if (id < REPLY_IDS)
                t.d->shown_ival[id] = v.ivalue;
        } else if (t.rows[i].type == xplmType_Float) {
            v.fvalue = XPLMGetDataf(ref);
            if (id < REPLY_IDS)
                t.d->shown_fval[id] = v.fvalue;
        }
    }
}

void drefs_update(tavu_plugin *p)
{
    drefs_state &d = p->drefs;
    update_table(dt_of(d));
    if (d.com_833_on)
        update_table(dt833_of(d));
    // An int or a float dataref: the simulator answers the other type's read
    // with 0, so the display is off only while both read 0.
    if (XPLMDataRef power = p->drefs.power_ref)
        p->drefs.powered = XPLMGetDatai(power) != 0 || XPLMGetDataf(power) != 0.0f ? 1 : 0;
}

static const dref_value *find_row(const drefs_state &d, int32_t id, int32_t type)
{
    for (int i = 0; dt_rows[i].name[0] != '\0'; i++)
        if (dt_rows[i].id == id && dt_rows[i].type == type && d.dt[i].ref)
            return &d.dt[i];
    for (int i = 0; dt833_rows[i].name[0] != '\0'; i++)
        if (dt833_rows[i].id == id && dt833_rows[i].type == type && d.dt833[i].ref)
            return &d.dt833[i];
    return nullptr;
}

int32_t drefs_getint_by_id(const tavu_plugin *p, int32_t id)
{
    const dref_value *e = find_row(p->drefs, id, xplmType_Int);
    return e ? e->ivalue : 0;
}

float drefs_getfloat_by_id(const tavu_plugin *p, int32_t id)
{
    const dref_value *e = find_row(p->drefs, id, xplmType_Float);
    return e ? e->fvalue : 0.0f;
}

void drefs_fill_reply(const tavu_plugin *p, reply_snapshot *s)
{
    const drefs_state &d = p->drefs;
    static_assert(sizeof s->ival == sizeof d.shown_ival && sizeof s->fval == sizeof d.shown_fval, "one value an id");
    std::memcpy(s->ival, d.shown_ival, sizeof d.shown_ival);
    std::memcpy(s->fval, d.shown_fval, sizeof d.shown_fval);
    s->com_833 = d.com_833_on;
    s->powered = d.powered;
}

int32_t drefs_power_on(const tavu_plugin *p)
{
    return p->drefs.powered;
}

namespace {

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

void drefs_check_fit(tavu_plugin *p, int i)
{
    if (i < 0 || i >= DISPATCH_RECORDS)
        return;
    record_fit &f = p->drefs.fits[i];
    f = record_fit{FIT_OK, 0, 0};
    const key_record &r = dispatch_record(p, i);
    const XPLMDataRef ref = dispatch_data_ref(p, i);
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
    if (!dispatch_first_time(p, i, KEY_LOGGED_MISFIT))
        return;
    char text[256];
    drefs_misfit_text(p, i, text, sizeof text);
    tell(TELL_SIM | TELL_LOG, "%s", text);
}

int drefs_misfit(const tavu_plugin *p, int i)
{
    return i >= 0 && i < DISPATCH_RECORDS && p->drefs.fits[i].kind != FIT_OK ? 1 : 0;
}

int drefs_misfit_text(const tavu_plugin *p, int i, char *buf, int size)
{
    const size_t room = static_cast<size_t>(size);
    if (room == 0)
        return 0;
    buf[0] = '\0';
    if (!drefs_misfit(p, i))
        return 0;
    const record_fit &f = p->drefs.fits[i];
    const key_record &r = dispatch_record(p, i);
    // A record of board 2 to 4 is named as its section is.
    const board_mark_text board = board_mark_of(i / KEY_TABLE_SIZE);
    const char *mark = board.text;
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
            std::snprintf(buf, room, "[%sKey%04X] %s is %s, the record has no index", mark, code, name, is);
        else
            std::snprintf(buf, room, "[%sKey%04X] %s is %s, the record is %s", mark, code, name, is, record_type);
        break;
    case FIT_NOT_ARRAY:
        if (arrays_only)
            std::snprintf(buf, room, "[%sKey%04X] %s is %s, the record is %s", mark, code, name, is, record_type);
        else
            std::snprintf(buf, room, "[%sKey%04X] %s is %s, not an array: the record has index %d", mark, code, name,
                          is, static_cast<int>(r.index_plus_one - 1));
        break;
    case FIT_PAST_END: {
        const char *of = r.type == TYPE_FLOAT ? "a float array" : "an int array";
        std::snprintf(buf, room, "[%sKey%04X] %s is %s of %d, the record's index %d is past its end", mark, code, name,
                      of, static_cast<int>(f.size), static_cast<int>(r.index_plus_one - 1));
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
constexpr int LATE_ASKED_MAX = DREFS_LATE_ASKED_MAX;
constexpr uint32_t LATE_SLOTS = DREFS_LATE_SLOTS;
static_assert(LATE_SLOTS >= 2 * LATE_ASKED_MAX && (LATE_SLOTS & (LATE_SLOTS - 1)) == 0);

uint32_t late_hash(const char *name, bool command)
{
    uint32_t h = command ? 2166136261u ^ 1u : 2166136261u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++)
        h = (h ^ *p) * 16777619u;
    return h;
}

void *late_find(tavu_plugin *p, const char *name, bool command)
{
    uint32_t slot = late_hash(name, command) & (LATE_SLOTS - 1);
    for (; p->drefs.late_slot_stamp[slot] == p->drefs.late_stamp; slot = (slot + 1) & (LATE_SLOTS - 1)) {
        const late_lookup &l = p->drefs.late_asked[p->drefs.late_slot_index[slot]];
        if (l.command == command && std::strcmp(l.name, name) == 0) {
            if (!l.ref)
                p->drefs.late_missing++;
            return l.ref;
        }
    }
    void *ref = command ? XPLMFindCommand(name) : XPLMFindDataRef(name);
    if (p->drefs.late_asked_count < LATE_ASKED_MAX) {
        p->drefs.late_slot_stamp[slot] = p->drefs.late_stamp;
        p->drefs.late_slot_index[slot] = static_cast<int16_t>(p->drefs.late_asked_count);
        p->drefs.late_asked[p->drefs.late_asked_count++] = {name, command, ref};
    }
    if (ref)
        log_write("found late: %s", name);
    else
        p->drefs.late_missing++;
    return ref;
}

void late_table(tavu_plugin *p, dref_table t)
{
    for (int i = 0; t.rows[i].name[0] != '\0'; i++)
        if (!t.values[i].ref) {
            t.values[i].ref = late_find(p, t.rows[i].name, false);
            show_row(t, i);
        }
}

// Looks up what is still missing; returns how many names still are.
int late_pass(tavu_plugin *p)
{
    p->drefs.late_asked_count = 0;
    p->drefs.late_missing = 0;
    if (++p->drefs.late_stamp == 0) {  // wrapped: no slot may look current
        std::memset(p->drefs.late_slot_stamp, 0, sizeof p->drefs.late_slot_stamp);
        p->drefs.late_stamp = 1;
    }
    late_table(p, dt_of(p->drefs));
    for (int i = 0; i < DREFS_LOOKED_UP; i++)
        if (!p->drefs.looked_up[i])
            p->drefs.looked_up[i] = static_cast<XPLMDataRef>(late_find(p, looked_up_names[i], false));
    if (p->drefs.com_833_on)
        late_table(p, dt833_of(p->drefs));
    if (config_in_force(&p->config).power[0] != '\0' && !p->drefs.power_ref)
        p->drefs.power_ref = late_find(p, config_in_force(&p->config).power, false);
    for (int i = dispatch_next_record(p, -1); i >= 0; i = dispatch_next_record(p, i)) {
        key_binding b[KEY_BINDINGS];
        const int n = dispatch_bindings(p, i, b);
        for (int k = 0; k < n; k++) {
            if (b[k].ref)
                continue;
            if (b[k].name[0] != '\0')
                dispatch_bind(p, i, k, late_find(p, b[k].name, b[k].command != 0));
            if (!b[k].command)
                drefs_check_fit(p, i);
        }
    }
    return p->drefs.late_missing;
}

}  // namespace

void drefs_late_begin(tavu_plugin *p)
{
    p->drefs.late_open = true;
    p->drefs.late_passes = 0;
    p->drefs.late_wanted = false;
    p->drefs.late_age = 0.0;
    p->drefs.late_next = 1.0;
}

void drefs_late_want(tavu_plugin *p)
{
    p->drefs.late_wanted = true;
}

void drefs_late_cycle(tavu_plugin *p, float elapsed)
{
    if (!p->drefs.late_open && !p->drefs.late_wanted)
        return;
    if (elapsed > 0.0f)
        p->drefs.late_age += static_cast<double>(elapsed);
    if (p->drefs.late_age < p->drefs.late_next)
        return;
    // One pass per cycle at most, however long the cycle was.
    p->drefs.late_next = static_cast<double>(static_cast<long long>(p->drefs.late_age)) + 1.0;
    p->drefs.late_wanted = false;
    const int missing = late_pass(p);
    if (p->drefs.late_open && (missing == 0 || ++p->drefs.late_passes >= LATE_PASSES))
        p->drefs.late_open = false;
}
