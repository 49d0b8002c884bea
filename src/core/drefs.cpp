#include "core/drefs.h"

#include "support/logger.h"

namespace {
constexpr auto rlx = std::memory_order_relaxed;
}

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

void drefs_register()
{
    register_table(dt, true);
}

void dwrefs_register()
{
    register_table(dtw, false);
}

void drefs_update()
{
    for (dref_entry *e = dt; e->name[0] != '\0'; e++) {
        XPLMDataRef ref = e->ref.load(rlx);
        if (!ref)
            continue;
        if (e->type == xplmType_Int)
            e->ivalue.store(XPLMGetDatai(ref), rlx);
        else if (e->type == xplmType_Float)
            e->fvalue.store(XPLMGetDataf(ref), rlx);
    }
}

static const dref_entry *find_row(int32_t id, int32_t type)
{
    for (const dref_entry *e = dt; e->name[0] != '\0'; e++)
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
