// The reply to every panel frame: radio lines, autopilot lines, LED word.
// Everything here runs on the serial reader thread and never calls the
// simulator: values come from the cached data tables and the panel state.
// Every formatter writes within ROOM bytes and returns what it wrote.
#pragma once

#include <cstdint>

// Longest reply the buffer must hold; no value can make a reply longer.
#define REPLY_CAPACITY 320
// Longest line text kept (line code included); wider numbers are cut.
#define LINE_TEXT_MAX 60
#define LED_FRAME_LEN 12

// Composes the reply into BUF (capacity CAP) and returns its length.
int lcd_compose_reply(char *buf, int cap);

int send_com_freq(char *buf, int room, int radio, int second_line, int32_t value);
// The COM lines from a frequency in kHz (8.33 kHz channels: 121805 reads 121.805).
int send_com_freq_833(char *buf, int room, int radio, int second_line, int32_t khz_value);
int send_nav_freq(char *buf, int room, int radio, int second_line, int32_t value);
int send_adf_freq(char *buf, int room, int radio, int32_t value);
int send_txpndr_code(char *buf, int room, int32_t value);
int send_nav_crs(char *buf, int room, float nav1_course, float nav2_course, float baro);
int send_settings(char *buf, int room);
int send_dme(char *buf, int room, int32_t freq, float nav1_dist, float nav2_dist, float standalone_dist);

// The autopilot lines at BUF when the selector position shows them (0
// otherwise), and the autopilot lamp bits of the LED word.
int ap_display_update(char *buf, int room);
int put_crs_ias_hdg(char *buf, int room);
int put_alt_vs(char *buf, int room);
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
