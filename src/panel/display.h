// The reply to every panel frame: radio lines, autopilot lines, LED word.
// Everything here is a function of one published snapshot (what the main
// thread last published, panel/reply_snapshot.h) and reads no other state:
// it runs on the serial reader thread and never calls the simulator.
// Every formatter writes within ROOM bytes and returns what it wrote.
#pragma once

#include "panel/controls.h"
#include "panel/reply_snapshot.h"

#include <cstdint>

// Longest reply the buffer must hold; no value can make a reply longer.
#define REPLY_CAPACITY 320
// Longest line text kept (line code included); wider numbers are cut.
#define LINE_TEXT_MAX 60
#define LED_FRAME_LEN 12

// Composes the reply to a frame from snapshot S into BUF (capacity CAP) and
// returns its length.
int lcd_compose_reply(const reply_snapshot &s, char *buf, int cap);

// The panel state the reply shows: the snapshot's, with the radio display's
// ADF rule applied (panel_state_replied).
panel_state reply_panel(const reply_snapshot &s);

// Bits 10 to 18 of the LED word, the autopilot lamps, as snapshot S lights
// them: the simulator's autopilot state, or in custom indication the polled
// slots 0 to 8. The reply's LED word and the main thread's both take them
// from here.
uint32_t ap_lamp_bits(const reply_snapshot &s);
constexpr uint32_t AP_LAMP_MASK = ((1u << AP_LAMPS) - 1) << LED_AP_FIRST;

// The formatters read the radio step, submode and DME units from P.
int send_com_freq(const panel_state &p, char *buf, int room, int radio, int second_line, int32_t value);
// The COM lines from a frequency in kHz (8.33 kHz channels: 121805 reads 121.805).
int send_com_freq_833(const panel_state &p, char *buf, int room, int radio, int second_line, int32_t khz_value);
int send_nav_freq(const panel_state &p, char *buf, int room, int radio, int second_line, int32_t value);
int send_adf_freq(const panel_state &p, char *buf, int room, int radio, int32_t value);
int send_txpndr_code(const panel_state &p, char *buf, int room, int32_t value);
int send_nav_crs(const panel_state &p, char *buf, int room, float nav1_course, float nav2_course, float baro);
int send_settings(const panel_state &p, char *buf, int room);
int send_dme(const panel_state &p, char *buf, int room, int32_t freq, float nav1_dist, float nav2_dist,
             float standalone_dist);

// The autopilot lines at BUF when the selector position shows them (0
// otherwise).
int ap_display_update(const reply_snapshot &s, char *buf, int room);
int put_crs_ias_hdg(const reply_snapshot &s, char *buf, int room);
int put_alt_vs(const reply_snapshot &s, char *buf, int room);
void put_ap_brackets(int32_t position, char *first_line, int len);

// One outbound frame: STX, the formatted text (cut to LINE_TEXT_MAX), ETX.
// Returns its length, 0 when not even an empty line fits.
int put_line(char *buf, int room, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Overwrites GROUP[POS] with C when POS lies in the text of one of the
// group's lines (never on a control byte or a line code).
void put_mark(char *group, int len, long long pos, char c);
