// The configuration editor's server: one page and its API on 127.0.0.1,
// for one file named on the command line. Every request must carry the
// session's token and a Host of 127.0.0.1:PORT or localhost:PORT.
#pragma once

#include "ini_doc.h"
#include "names.h"
#include "press.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace httplib {
class Server;
}

// One editing session; its members are read and written under LOCK by the
// server's threads.
struct editor_session {
    std::string path;       // the file being edited (from the command line only)
    bool existed = false;   // the file was there when last read or written
    std::string disk_text;  // its bytes then: a save refuses when the file now differs
    ini_doc doc;            // the text as edited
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

// Sets up the routes of SRV for S.
void editor_routes(httplib::Server &srv, editor_session &s);

// The state the page shows: the sections, the checker's report with each
// problem placed at its section and key.
nlohmann::json editor_state(editor_session &s);

// Writes the edited text to the file: a temporary file in the same folder,
// then one rename over the file, the previous file kept as FILE.bak. A file
// changed on disk since it was read is left alone unless FORCE. Returns 0,
// or 409 (changed on disk) or 500, with the reason in WHY.
int editor_save(editor_session &s, bool force, std::string *why);
