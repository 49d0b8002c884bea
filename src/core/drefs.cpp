#include "core/drefs.h"

#include "config/config.h"
#include "config/key_table.h"
#include "support/logger.h"

#include <cstring>

namespace {
constexpr auto rlx = std::memory_order_relaxed;

// The [display] power dataref, when the setting names one.
std::atomic<XPLMDataRef> power_ref{nullptr};
// The power name last told missing: told once until it is found.
char power_told[sizeof config.power];

// The late-lookup window: open, its age in flight-loop seconds, and the age
// of its next pass.
bool late_open;
double late_age;
double late_next;
constexpr double LATE_WINDOW = 30.0;
}  // namespace

std::atomic<int32_t> drefs_com_833{0};
std::atomic<int32_t> drefs_powered{1};

// Read table. The ids are not contiguous, and 35 stands before 34.
dref_entry dt[] = {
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

// The COM radios in 8.33 kHz channels, in kHz (121805 reads 121.805).
dref_entry dt833[] = {
    {50, nullptr, "sim/cockpit2/radios/actuators/com1_frequency_hz_833", 1, 0.0f, 0},
    {51, nullptr, "sim/cockpit2/radios/actuators/com1_standby_frequency_hz_833", 1, 0.0f, 0},
    {52, nullptr, "sim/cockpit2/radios/actuators/com2_frequency_hz_833", 1, 0.0f, 0},
    {53, nullptr, "sim/cockpit2/radios/actuators/com2_standby_frequency_hz_833", 1, 0.0f, 0},
    {-1, nullptr, "", 0, 0.0f, 0},
};

// Write table: resolved like the read table; nothing writes through it yet.
dref_entry dtw[] = {
    {23, nullptr, "sim/cockpit/electrical/battery_on", 1, 0.0f, 0},
    {25, nullptr, "sim/cockpit2/switches/panel_brightness_ratio", 8, 0.0f, 0},
    {26, nullptr, "sim/cockpit2/switches/instrument_brightness_ratio", 8, 0.0f, 0},
    {-1, nullptr, "", 0, 0.0f, 0},
};

static void register_table(dref_entry *table, bool log_found)
{
    for (dref_entry *e = table; e->name[0] != '\0'; e++) {
        XPLMDataRef ref = XPLMFindDataRef(e->name);
        e->ref.store(ref, rlx);
        if (ref && log_found)
            log_write("DataRef found: %s", e->name);
    }
}

static void unregister_table(dref_entry *table)
{
    for (dref_entry *e = table; e->name[0] != '\0'; e++)
        e->ref.store(nullptr, rlx);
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
    drefs_com_833.store(com_833 ? 1 : 0, rlx);

    XPLMDataRef power = nullptr;
    if (config.power[0] != '\0') {
        power = XPLMFindDataRef(config.power);
        if (power) {
            log_write("DataRef found: %s", config.power);
            power_told[0] = '\0';
        } else if (std::strcmp(power_told, config.power) != 0) {
            log_write("Could not found dataref: %s", config.power);
            std::memcpy(power_told, config.power, sizeof power_told);
        }
    }
    power_ref.store(power, rlx);
    if (!power)
        drefs_powered.store(1, rlx);
}

void dwrefs_register()
{
    register_table(dtw, false);
}

static void update_table(dref_entry *table)
{
    for (dref_entry *e = table; e->name[0] != '\0'; e++) {
        XPLMDataRef ref = e->ref.load(rlx);
        if (!ref)
            continue;
        if (e->type == xplmType_Int)
            e->ivalue.store(XPLMGetDatai(ref), rlx);
        else if (e->type == xplmType_Float)
            e->fvalue.store(XPLMGetDataf(ref), rlx);
    }
}

void drefs_update()
{
    update_table(dt);
    if (drefs_com_833.load(rlx))
        update_table(dt833);
    // An int or a float dataref: the simulator answers the other type's read
    // with 0, so the display is off only while both read 0.
    if (XPLMDataRef power = power_ref.load(rlx))
        drefs_powered.store(XPLMGetDatai(power) != 0 || XPLMGetDataf(power) != 0.0f ? 1 : 0, rlx);
}

static const dref_entry *find_row(int32_t id, int32_t type)
{
    for (const dref_entry *table : {static_cast<const dref_entry *>(dt), static_cast<const dref_entry *>(dt833)})
        for (const dref_entry *e = table; e->name[0] != '\0'; e++)
            if (e->id == id && e->type == type && e->ref.load(rlx))
                return e;
    return nullptr;
}

int32_t drefs_getint_by_id(int32_t id)
{
    const dref_entry *e = find_row(id, xplmType_Int);
    return e ? e->ivalue.load(rlx) : 0;
}

float drefs_getfloat_by_id(int32_t id)
{
    const dref_entry *e = find_row(id, xplmType_Float);
    return e ? e->fvalue.load(rlx) : 0.0f;
}

// Calls WRITE with the handle of every resolved row of TABLE with ID and TYPE.
template <typename Write>
static int32_t set_by_id(dref_entry *table, int32_t id, int32_t type, Write write)
{
    for (dref_entry *e = table; e->name[0] != '\0'; e++) {
        XPLMDataRef ref = e->ref.load(rlx);
        if (ref && e->id == id && e->type == type)
            write(ref);
    }
    return 0;
}

int32_t drefs_setint_by_id(int32_t id, int32_t value)
{
    return set_by_id(dt, id, xplmType_Int, [&](XPLMDataRef r) { XPLMSetDatai(r, value); });
}

int32_t drefs_setfloat_by_id(int32_t id, float value)
{
    return set_by_id(dt, id, xplmType_Float, [&](XPLMDataRef r) { XPLMSetDataf(r, value); });
}

int32_t dwrefs_setint_by_id(int32_t id, int32_t value)
{
    return set_by_id(dtw, id, xplmType_Int, [&](XPLMDataRef r) { XPLMSetDatai(r, value); });
}

int32_t dwrefs_setfloat_by_id(int32_t id, float value)
{
    return set_by_id(dtw, id, xplmType_Float, [&](XPLMDataRef r) { XPLMSetDataf(r, value); });
}

int32_t dwrefs_setfloatarray_by_id(int32_t id, float *values, int32_t first, int32_t count)
{
    return set_by_id(dtw, id, xplmType_FloatArray,
                     [&](XPLMDataRef r) { XPLMSetDatavf(r, values, first, count); });
}

namespace {

// One pass of the late lookups. Each missing name is looked up once: the
// pass keeps what it asked, and a second holder of the name takes the answer.
struct late_lookup {
    const char *name;
    bool command;
    void *ref;
};
late_lookup late_asked[2 * KEY_TABLE_SIZE + 64];
int late_asked_count;
int late_missing;

void *late_find(const char *name, bool command)
{
    for (int i = 0; i < late_asked_count; i++)
        if (late_asked[i].command == command && std::strcmp(late_asked[i].name, name) == 0) {
            if (!late_asked[i].ref)
                late_missing++;
            return late_asked[i].ref;
        }
    void *ref = command ? XPLMFindCommand(name) : XPLMFindDataRef(name);
    if (late_asked_count < static_cast<int>(sizeof late_asked / sizeof late_asked[0]))
        late_asked[late_asked_count++] = {name, command, ref};
    if (ref)
        log_write("found late: %s", name);
    else
        late_missing++;
    return ref;
}

template <typename Ref>
void late_fill(Ref *ref, const char *name, bool command)
{
    if (!*ref && name[0] != '\0')
        *ref = static_cast<Ref>(late_find(name, command));
}

void late_table(dref_entry *table)
{
    for (dref_entry *e = table; e->name[0] != '\0'; e++)
        if (!e->ref.load(rlx))
            e->ref.store(late_find(e->name, false), rlx);
}

// Looks up what is still missing; returns how many names still are.
int late_pass()
{
    late_asked_count = 0;
    late_missing = 0;
    late_table(dt);
    late_table(dtw);
    if (drefs_com_833.load(rlx))
        late_table(dt833);
    if (config.power[0] != '\0' && !power_ref.load(rlx))
        power_ref.store(late_find(config.power, false), rlx);
    for (int i = 0; i < KEY_TABLE_SIZE && key_config[i].mode != MODE_NOP; i++) {
        key_record &r = key_config[i];
        switch (r.mode) {
        case MODE_DATAREF_POLL:
        case MODE_LOOP:
        case MODE_DATAREF:
            late_fill(&r.data_ref, r.name, false);
            break;
        case MODE_COMMAND:
            late_fill(&r.command_ref, r.name, true);
            break;
        case MODE_COMMAND_TOGGLE:
            late_fill(&r.command_ref, r.name, true);
            late_fill(&r.command_1_ref, r.command_1_name, true);
            break;
        default:
            break;
        }
    }
    return late_missing;
}

}  // namespace

void drefs_late_begin()
{
    late_open = true;
    late_age = 0.0;
    late_next = 1.0;
}

void drefs_late_cycle(float elapsed)
{
    if (!late_open)
        return;
    if (elapsed > 0.0f)
        late_age += static_cast<double>(elapsed);
    if (late_age < late_next)
        return;
    // One pass per cycle at most, however long the cycle was.
    late_next = static_cast<double>(static_cast<long long>(late_age)) + 1.0;
    if (late_pass() == 0 || late_next > LATE_WINDOW)
        late_open = false;
}

static void reset_table(dref_entry *table)
{
    for (dref_entry *e = table; e->name[0] != '\0'; e++) {
        e->ref.store(nullptr, rlx);
        e->fvalue.store(0.0f, rlx);
        e->ivalue.store(0, rlx);
    }
}

void drefs_reset()
{
    reset_table(dt);
    reset_table(dt833);
    reset_table(dtw);
    drefs_com_833.store(0, rlx);
    drefs_powered.store(1, rlx);
    power_ref.store(nullptr, rlx);
    power_told[0] = '\0';
    late_open = false;
    late_age = late_next = 0.0;
    late_asked_count = late_missing = 0;
}
