/*
 * Composes the text reply to a panel frame from one reply_snapshot, as a run of lines framed by
 * STX and ETX, each opened by a two-character line code. lcd_compose_reply writes the radio lines
 * for the current mode, then the autopilot lines, then the LED frame. The line functions write at
 * the buffer they are given and return the bytes written, by which their callers advance the
 * buffer and shrink the room. put_line frames and clips; put_mark then overwrites single
 * characters as cursors, so mark positions depend on the exact widths of the format strings.
 */
#include "panel/display.h"

#include "link/serial.h"
#include "panel/controls.h"
#include "panel/decoder.h"
#include "support/numconv.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Indexed by the units setting, 0 or 1; units_text and units_factor both treat any other value as
// nm.
const char *const dme_units[2] = {"nm", "km"};

// The DME units are read once per reply, so text and factor always agree.
const char *units_text(int32_t units)
{
    return dme_units[units == 1 ? 1 : 0];
}

float units_factor(int32_t units)
{
    // Distances arrive in nautical miles: 10.0 stays 10.0 nm, or times 1.852 shows as 18.5 km.
    return units == 1 ? 1.852f : 1.0f;
}

// A frequency in 10 kHz units as MHz and kHz parts; COM adds the 25 kHz
// spacing's missing 5 (11802 reads 118.025).
void split_freq(int32_t value, bool com, int *mhz, int *khz)
{
    // 64 bits, because ten times a large value would overflow int32_t.
    int64_t khz_total = static_cast<int64_t>(value) * 10;
    // Only values ending in 2 or 7 lack the 5: 11807 becomes 118070, then 118075, while 11805
    // stays 118.050.
    if (com && (khz_total % 100 == 20 || khz_total % 100 == 70))
        khz_total += 5;
    *mhz = static_cast<int>(khz_total / 1000);
    *khz = static_cast<int>(khz_total % 1000);
}

// A frequency in kHz (the 8.33 kHz datarefs) as MHz and kHz parts.
void split_khz(int32_t value, int *mhz, int *khz)
{
    *mhz = static_cast<int>(value / 1000);
    *khz = static_cast<int>(value % 1000);
}

int freq_lines_split(const panel_state &p, char *buf, int room, const char *first_fmt, int radio, int second_line,
                     int mhz, int khz)
{
    if (!second_line)
        return put_line(buf, room, first_fmt, radio, mhz, khz);
    int n = put_line(buf, room, "01STBY    %03d.%03d ", mhz, khz);
    // With the line's STX at 0, the MHz digits fill 11 to 13, the point is at 14 and the kHz
    // digits fill 15 to 17. An even step encloses the MHz, '>' replacing the point; an odd step
    // encloses the kHz, '<' replacing it.
    if (p.rb_step % 2 == 0) {
        put_mark(buf, n, 10, '<');
        put_mark(buf, n, 14, '>');
    } else {
        put_mark(buf, n, 14, '<');
        put_mark(buf, n, 18, '>');
    }
    return n;
}

int freq_lines(const panel_state &p, char *buf, int room, const char *first_fmt, int radio, int second_line,
               int32_t value, bool com)
{
    int mhz, khz;
    split_freq(value, com, &mhz, &khz);
    return freq_lines_split(p, buf, room, first_fmt, radio, second_line, mhz, khz);
}

// A frequency pair: the first line with the active value, then the standby
// line with its cursor.
int radio_pair(const panel_state &p, char *buf, int room, bool com, int radio, int32_t active, int32_t standby)
{
    auto send = com ? send_com_freq : send_nav_freq;
    int n = send(p, buf, room, radio, 0, active);
    // The standby line gets its own start as BUF, because its cursor positions count from its own
    // STX and not from the pair's.
    return n + send(p, buf + n, room - n, radio, 1, standby);
}

// The COM pair from the 8.33 kHz datarefs.
int com_pair_833(const panel_state &p, char *buf, int room, int radio, int32_t active, int32_t standby)
{
    int n = send_com_freq_833(p, buf, room, radio, 0, active);
    return n + send_com_freq_833(p, buf + n, room - n, radio, 1, standby);
}

// Blanks the text of every line in BUF (LEN bytes): the line codes, the
// framing and the widths stay.
void blank_lines(char *buf, int len)
{
    bool text = false;
    int at = 0;  // characters since the line's STX
    for (int i = 0; i < len; i++) {
        // Restarting the count at each STX lets one pass cover the radio and autopilot lines
        // together.
        if (buf[i] == FRAME_STX) {
            text = true;
            at = 0;
        } else if (buf[i] == FRAME_ETX) {
            text = false;
        } else if (text && ++at > 2) {
            buf[i] = ' ';
        }
    }
}

}  // namespace

// Returns the bytes written, no more than ROOM when ROOM is 0 or above, so a caller's "room - n"
// cannot turn negative. No terminating zero is written.
int put_line(char *buf, int room, const char *fmt, ...)
{
    char text[LINE_TEXT_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text needs, which can exceed the array, or a negative
    // value on error. Both are brought into range before the copy; an error gives an empty line.
    if (n < 0)
        n = 0;
    if (n > LINE_TEXT_MAX)
        n = LINE_TEXT_MAX;
    if (room < 5)
        return 0;  // not even STX, a line code and ETX
    // The text is cut, never the framing: a room of 10 leaves 8 characters, line code included,
    // between STX and ETX.
    if (n > room - 2)
        n = room - 2;
    buf[0] = FRAME_STX;
    std::memcpy(buf + 1, text, static_cast<size_t>(n));
    buf[n + 1] = FRAME_ETX;
    return n + 2;
}

// POS counts from the start of GROUP across all its lines, framing and line codes included. A
// position that is not on a line's text is ignored, so a clipped line or an odd step value loses
// its mark but keeps its frames intact.
void put_mark(char *group, int len, long long pos, char c)
{
    if (pos < 0 || pos >= len)
        return;
    if (group[pos] == FRAME_STX || group[pos] == FRAME_ETX)
        return;
    // Finds the STX of the line holding POS: offsets 1 and 2 from it are the line code, 3 is the
    // first character of text.
    int stx = static_cast<int>(pos);
    while (stx > 0 && group[stx] != FRAME_STX)
        stx--;
    if (group[stx] != FRAME_STX || pos - stx < 3)
        return;  // before the first line, or on a line code
    group[pos] = c;
}

int send_com_freq(const panel_state &p, char *buf, int room, int radio, int second_line, int32_t value)
{
    return freq_lines(p, buf, room, "00COM%d    %03d.%03d ", radio, second_line, value, true);
}

int send_com_freq_833(const panel_state &p, char *buf, int room, int radio, int second_line, int32_t khz_value)
{
    int mhz, khz;
    split_khz(khz_value, &mhz, &khz);
    return freq_lines_split(p, buf, room, "00COM%d    %03d.%03d ", radio, second_line, mhz, khz);
}

int send_nav_freq(const panel_state &p, char *buf, int room, int radio, int second_line, int32_t value)
{
    return freq_lines(p, buf, room, "00NAV%d    %03d.%03d ", radio, second_line, value, false);
}

int send_adf_freq(const panel_state &p, char *buf, int room, int radio, int32_t value)
{
    int n = put_line(buf, room, "00ADF%d     %4d  ", radio, value);
    n += put_line(buf + n, room - n, "01                ");
    // The first line is 19 bytes, its four digits at 12 to 15. Position 31 is therefore column 12
    // of the second line, beneath the first digit, and step 1 marks the second. The long long sum
    // cannot overflow, whatever the step.
    put_mark(buf, n, 31LL + p.rb_step, '^');
    return n;
}

int send_txpndr_code(const panel_state &p, char *buf, int room, int32_t value)
{
    int n = put_line(buf, room, "00XPDR     %04d  ", value);
    n += put_line(buf + n, room - n, "01                ");
    put_mark(buf, n, 31LL + p.rb_step, '^');
    return n;
}

int send_nav_crs(const panel_state &p, char *buf, int room, float nav1_course, float nav2_course, float baro)
{
    const int32_t submode = p.rb_submode;
    const int nav = 1 + (submode & 1);
    const float course = (submode & 1) ? nav2_course : nav1_course;
    // BARO is in inches of mercury: 29.92 shows as 1013 hPa and 760 mmHg.
    const float hpa = static_cast<float>(33.86 * static_cast<double>(baro));
    const float mmhg = static_cast<float>(25.4 * static_cast<double>(baro));
    int n = put_line(buf, room, "00NAV%d CRS   %3.0f  ", nav, static_cast<double>(course));
    n += put_line(buf + n, room - n, "01 %2.2f %4.0f %3.0f ", static_cast<double>(baro), static_cast<double>(hpa),
                  static_cast<double>(mmhg));
    // An odd step encloses the course, at 14 to 16. An even one encloses all three pressures,
    // which run from 24 to 37 in the second line, whose STX is at 20.
    if (p.rb_step % 2 != 0) {
        put_mark(buf, n, 13, '<');
        put_mark(buf, n, 17, '>');
    } else {
        put_mark(buf, n, 23, '<');
        put_mark(buf, n, 38, '>');
    }
    return n;
}

int send_settings(const panel_state &p, char *buf, int room)
{
    int n = put_line(buf, room, "00Dist: %s          ", units_text(p.rb_dme));
    n += put_line(buf + n, room - n, "01                ");
    if (p.rb_step == 0) {
        put_mark(buf, n, 8, '<');
        put_mark(buf, n, 11, '>');
    }
    return n;
}

int send_dme(const panel_state &p, char *buf, int room, int32_t freq, float nav1_dist, float nav2_dist,
             float standalone_dist)
{
    const int32_t dme = p.rb_dme;
    const float factor = units_factor(dme);
    const char *units = units_text(dme);
    int n;
    // An odd submode shows the standalone DME with its frequency and a cursor; an even one shows
    // the distances of both NAV receivers and no cursor.
    if (p.rb_submode & 1) {
        int mhz, khz;
        split_freq(freq, false, &mhz, &khz);
        n = put_line(buf, room, "00DME     %03d.%03d ", mhz, khz);
        n += put_line(buf + n, room - n, "01%03.1f %s         ", static_cast<double>(standalone_dist * factor), units);
        // The second line starts at 20, so 33 and 37 lie beneath the last MHz digit and the last
        // kHz digit. The trailing spaces of the format keep column 37 inside the text even for a
        // distance as short as "5.0".
        put_mark(buf, n, p.rb_step % 2 == 0 ? 33 : 37, '^');
    } else {
        n = put_line(buf, room, "00DME1   %3.1f %s", static_cast<double>(nav1_dist * factor), units);
        n += put_line(buf + n, room - n, "01DME2   %3.1f %s  ", static_cast<double>(nav2_dist * factor), units);
    }
    return n;
}

int put_crs_ias_hdg(const reply_snapshot &s, char *buf, int room)
{
    int32_t course, airspeed, heading;
    if (s.custom) {
        // The custom slots are not in display order: 9 is the course, 10 the heading, 11 the
        // airspeed.
        course = s.custom_value[9];
        airspeed = s.custom_value[11];
        heading = s.custom_value[10];
    } else {
        airspeed = trunc_to_int(s.fval[ID_AP_IAS]);
        heading = trunc_to_int(s.fval[ID_AP_HDG]);
        // The course follows the receiver the HSI shows; any source but 0 and 1 reads 000.
        switch (s.ival[ID_HSI_SOURCE]) {
        case 0:
            course = trunc_to_int(s.fval[ID_NAV1_CRS]);
            break;
        case 1:
            course = trunc_to_int(s.fval[ID_NAV2_CRS]);
            break;
        default:
            course = 0;
            break;
        }
    }
    return put_line(buf, room, "10 %03d   %03d  %03d ", course, airspeed, heading);
}

int put_alt_vs(const reply_snapshot &s, char *buf, int room)
{
    int32_t altitude, vs;
    if (s.custom) {
        altitude = s.custom_value[12];
        vs = s.custom_value[13];
    } else {
        altitude = trunc_to_int(s.fval[ID_AP_ALT]);
        vs = trunc_to_int(s.fval[ID_AP_VS]);
    }
    // Sign, then the magnitude; 0 counts as "-". 64 bits so that the most
    // negative value has a magnitude too.
    char vs_text[24];
    const long long magnitude = vs > 0 ? vs : -static_cast<long long>(vs);
    // 700 gives "+0700" and -1500 gives "-1500", so values up to four digits keep the width the
    // brackets rely on.
    std::snprintf(vs_text, sizeof vs_text, "%c%04lld", vs > 0 ? '+' : '-', magnitude);
    return put_line(buf, room, "11 %05d    %s ", altitude, vs_text);
}

// Needs both autopilot lines in place, since positions from 23 up lie in the second one, whose STX
// is at 20. Selector position 2, for example, marks 32 and 38 around the vertical speed, and 8
// marks the altitude just as 0 does.
void put_ap_brackets(int32_t position, char *first_line, int len)
{
    // "[" and "]" positions by selector position; -1: no marks.
    static const int brackets[9][2] = {
        {23, 29}, {9, 13}, {32, 38}, {14, 18}, {3, 7}, {-1, -1}, {-1, -1}, {-1, -1}, {23, 29},
    };
    if (position < 0 || position > 8 || brackets[position][0] < 0)
        return;
    put_mark(first_line, len, brackets[position][0], '[');
    put_mark(first_line, len, brackets[position][1], ']');
}

int ap_display_update(const reply_snapshot &s, char *buf, int room)
{
    int n = 0;
    const int32_t position = s.panel.ap_mode;
    // 0x13F has bits 0 to 5 and 8 set, so positions 6 and 7 show no autopilot lines; 5 shows them
    // without brackets. The range test comes first to keep the shift valid.
    if (position >= 0 && position <= 8 && ((0x13F >> position) & 1)) {
        n = put_crs_ias_hdg(s, buf, room);
        n += put_alt_vs(s, buf + n, room - n);
        put_ap_brackets(position, buf, n);
    }
    return n;
}

uint32_t ap_lamp_bits(const reply_snapshot &s)
{
    bool lit[AP_LAMPS];
    if (s.custom) {
        for (int k = 0; k < AP_LAMPS; k++)
            lit[k] = (s.custom_lamps >> k) & 1;
    } else {
        const int32_t ap_mode = s.ival[ID_AP_MODE];
        const int32_t state = s.ival[ID_AP_STATE];
        // Each masked value becomes a bool, so any set bit lights the lamp. The NAV and approach
        // lamps exclude each other on bit 0x400: a state of 0x502 lights lamps 4 and 5 but not 2,
        // which gives 0xC000 when the mode is not 2 and back course is off.
        lit[0] = ap_mode == 2;
        lit[1] = state & 0x8;
        lit[2] = (state & 0x3300) && !(state & 0x400);
        lit[3] = s.ival[ID_BACKCOURSE] != 0;
        lit[4] = (state & 0xC00) && (state & 0x300);
        lit[5] = state & 0x2;
        lit[6] = state & 0x4000;
        lit[7] = state & 0x10;
        lit[8] = state & 0x1;
    }
    uint32_t bits = 0;
    for (int k = 0; k < AP_LAMPS; k++)
        if (lit[k])
            bits |= 1u << (LED_AP_FIRST + k);
    return bits;
}

panel_state reply_panel(const reply_snapshot &s)
{
    // Only the radio step can differ from the snapshot's own panel state, so ap_display_update may
    // read the selector position from the snapshot directly.
    return panel_state_replied(s.panel);
}

int lcd_compose_reply(const reply_snapshot &s, char *buf, int cap)
{
    const int room = cap - LED_FRAME_LEN;  // the LED frame always fits
    if (room < 0)
        return 0;
    int n = 0;
    // ADF uses the steps 1 to 3: where the radio display shows ADF, a step
    // of 0 is shown as 1 (and the main thread's state takes it as it publishes).
    const panel_state p = reply_panel(s);
    const int32_t mode = p.rb_mode;
    switch (mode) {
    case RB_COM1:
    case RB_COM2:
        if (s.com_833) {
            n = com_pair_833(p, buf, room, mode + 1, s.ival[mode == RB_COM1 ? ID_COM1_833 : ID_COM2_833],
                             s.ival[mode == RB_COM1 ? ID_COM1_STBY_833 : ID_COM2_STBY_833]);
            break;
        }
        n = radio_pair(p, buf, room, true, mode + 1, s.ival[mode == RB_COM1 ? ID_COM1 : ID_COM2],
                       s.ival[mode == RB_COM1 ? ID_COM1_STBY : ID_COM2_STBY]);
        break;
    case RB_NAV1:
    case RB_NAV2:
        // Modes 2 and 3 become receiver numbers 1 and 2.
        n = radio_pair(p, buf, room, false, mode - 1, s.ival[mode == RB_NAV1 ? ID_NAV1 : ID_NAV2],
                       s.ival[mode == RB_NAV1 ? ID_NAV1_STBY : ID_NAV2_STBY]);
        break;
    case RB_ADF: {
        const bool adf2 = p.rb_submode & 1;
        n = send_adf_freq(p, buf, room, adf2 ? 2 : 1, s.ival[adf2 ? ID_ADF2 : ID_ADF1]);
        break;
    }
    case RB_DME:
        n = send_dme(p, buf, room, s.ival[ID_DME_FREQ], s.fval[ID_NAV1_DME], s.fval[ID_NAV2_DME], s.fval[ID_DME_DIST]);
        break;
    case RB_XPDR:
        n = send_txpndr_code(p, buf, room, s.ival[ID_XPDR]);
        break;
    case RB_CRS:
        n = send_nav_crs(p, buf, room, s.fval[ID_NAV1_CRS], s.fval[ID_NAV2_CRS], s.fval[ID_BARO]);
        break;
    case RB_SETTINGS:
        n = send_settings(p, buf, room);
        break;
    default:
        break;  // no radio lines
    }
    n += ap_display_update(s, buf + n, room - n);
    // With the avionics off the panel shows nothing: blank lines, no lamp.
    const bool powered = s.powered != 0;
    // Must come before the LED frame is added, or its digits would be blanked as well.
    if (!powered)
        blank_lines(buf, n);
    // The autopilot lamp bits in s.leds are replaced by those worked out here; the gear and flaps
    // bits pass through.
    const uint32_t leds = (s.leds & ~AP_LAMP_MASK) | ap_lamp_bits(s);
    // CAP, not ROOM, applies here: this frame uses the space held back at the start.
    n += put_line(buf + n, cap - n, "20%08X", powered ? static_cast<unsigned>(leds) : 0u);
    return n;
}
