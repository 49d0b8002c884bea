// The event log: "Resources/plugins/tavu_quintrel.log", one timestamped line
// per call, written only while the configuration switches it on.
//
// While the log's writer thread runs (from log_start to log_stop) a call only
// copies its line into a bounded queue in memory; the writer appends the
// queued lines to the file in the order they were queued, with the bytes a
// direct write gives. The callers (the simulator's main thread above all)
// never touch the file system then. Outside that span a call writes its line
// to the file itself.
#pragma once

#include <cstddef>
#include <cstdint>

#define LOG_FILE_PATH "Resources/plugins/tavu_quintrel.log"

#if defined(__GNUC__)
#define TAVU_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define TAVU_PRINTF(f, a)
#endif

// Appends "DD.MM.YYYY-HH:MM:SS <message>\n" when logging is on, the time being
// the call's; returns 0 in every case. Calls from both threads are serialised.
// A line that finds the queue full is dropped and counted; the next line that
// finds room is preceded by "N log lines dropped". Lines the file refuses (it
// cannot be opened, is no regular file, or a write fails) are counted the
// same way, and their cause is kept for the telling (log_take_failure_news);
// a line written after a write that cut one short starts a line of its own.
// Any thread.
int log_write(const char *fmt, ...) TAVU_PRINTF(1, 2);

// Deletes the log file (read-only or missing files included). Main thread,
// while the writer is not running.
int log_remove();

// Sets the switch from the text of the `log` setting: on for exactly "on" or
// "ON". Called by the configuration handler whenever it stores the setting.
void log_set_switch(const char *value);

// 1 while logging is on. Any thread.
int log_is_on();

// Main thread: starts the writer thread (nothing when it runs already). When
// no thread can be started, lines go on being written directly.
void log_start();

// Main thread: writes everything queued, tells lines dropped since the last
// notice, and ends the writer thread. Later lines are written directly.
void log_stop();

// Waits until every line queued before the call is in the file. Returns at
// once when the writer is not running. Any thread but the writer.
void log_flush();

// Lines dropped because the queue was full or the file refused them, since
// the module was loaded.
uint32_t log_dropped();

// Once for each cause of lines the file refused (the system's reason) since
// log_start, and once more for each episode after the file recovered (a line
// written whole since its last loss), whatever its cause:
// writes "event log: cannot write FILE: REASON; N lines lost" into TEXT and
// returns 1; 0 when no cause is untold. Main thread (it tells the
// simulator's log).
int log_take_failure_news(char *text, size_t size);

// The same text for the last cause, with every line lost to it so far;
// returns 0 when the file has refused no line. Any thread.
int log_failure_text(char *text, size_t size);

// For tests: how often the writer thread has woken from a wait, and 1 while
// it waits with no time-out (its queue empty for a while, or held).
uint32_t log_writer_wakeups();
int log_writer_asleep();

// For tests: while held, the writer takes no lines from the queue, so that a
// test can fill it. Any thread.
void log_hold_writer(int hold);

// The queue's size in bytes. A line queued as its text takes the text's
// length plus 16, rounded up to a multiple of 8; one queued as its format and
// values (for the writer to print) takes 24, 8 more for each further value,
// and its strings' bytes, rounded up alike.
#define LOG_QUEUE_BYTES (256 * 1024)
