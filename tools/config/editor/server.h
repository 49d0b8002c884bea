// The configuration editor's server: one page and its API on 127.0.0.1,
// for one file named on the command line. Every request must carry the
// session's token and a Host of 127.0.0.1:PORT or localhost:PORT.
#pragma once

#include "ini_doc.h"
#include "names.h"
#include "press.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class guarded_server;
struct request_view;

// One editing session; its members are read and written under LOCK by the
// server's threads.
struct editor_session {
    std::string path;                     // the file being edited (from the command line only)
    bool existed = false;                 // the file was there when last read or written
    std::string disk_text;                // its bytes then: a save refuses when the file now differs
    bool ours = false;                    // the file on disk is one this run wrote
    bool backup_written = false;          // FILE.bak was written in this run
    std::vector<std::string> removed;     // what cut-off saves left, removed at the start
    ini_doc doc;                          // the text as edited
    long long revision = 1;               // counts the edits applied
    std::map<int, long long> changed_at;  // a record's identity: the revision of its last edit
    bool has_base = false;
    std::string base_path, base_text;
    name_index datarefs, commands;
    std::string token;  // 32 hexadecimal digits, from the system's random generator
    int port = 0;
    press_learning *press = nullptr;  // --port: the panel's events (its own lock)
    std::mutex lock;
};

// Reads PATH into S (a missing file starts with the example's [serial] and
// [mode] sections). False with the reason in WHY when it cannot be read.
bool editor_open(editor_session &s, const std::string &path, std::string *why);

// A fresh token for S. False when the system gives no random bytes.
bool editor_new_token(editor_session &s);

// The checks every request to S passes before anything of it is served:
// one Host, 127.0.0.1:PORT; a body of at most 1 MiB; the Origin of a
// change; the token. 0, or the status to refuse it with and the reason.
int editor_request_check(const editor_session &s, const request_view &v, std::string *why);

// Sets up the routes of SRV for S.
void editor_routes(guarded_server &srv, editor_session &s);

// The state the page shows with board BOARD chosen (1 to 4): the sections
// with the board each belongs to, the checker's report with each problem
// placed at its section and key and that board's records in force, the
// board's port and reload key.
nlohmann::json editor_state(editor_session &s, int board = 1);

// Writes the edited text to the file (a symbolic link's target): a
// temporary file in the same folder with the file's mode and owner, then
// one rename over it. The file replaced is kept as FILE.bak unless this run
// wrote it. A file changed on disk since it was read, or read-only, is
// left alone unless FORCE. Returns 0, or 409 (changed on disk, read-only)
// or 500, with the reason in WHY.
int editor_save(editor_session &s, bool force, std::string *why);

// What the user would lose on stopping now: "" when the file holds every
// edit, else the records edited or removed since the last save, in words.
std::string editor_unsaved(editor_session &s);
