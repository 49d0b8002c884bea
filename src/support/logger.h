// The event log: "Resources/plugins/tavu_quintrel.log", one timestamped line
// per call, written only while the configuration switches it on.
#pragma once

#define LOG_FILE_PATH "Resources/plugins/tavu_quintrel.log"

#if defined(__GNUC__)
#define TAVU_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define TAVU_PRINTF(f, a)
#endif

// Appends "DD.MM.YYYY-HH:MM:SS <message>\n" when logging is on; returns 0 in
// every case. Calls from both threads are serialised. Any thread.
int log_write(const char *fmt, ...) TAVU_PRINTF(1, 2);

// Deletes the log file (read-only or missing files included). Main thread.
int log_remove();

// Sets the switch from the text of the `log` setting: on for exactly "on" or
// "ON". Called by the configuration handler whenever it stores the setting.
void log_set_switch(const char *value);

// 1 while logging is on. Any thread.
int log_is_on();
