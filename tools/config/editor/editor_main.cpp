/*
 * Opens an editing session for one file, serves it to the browser over loopback HTTP until
 * stopped, and then reports edits that were not saved. Option parsing, the session, the optional
 * panel port and the listening socket come in that order, and a failure in one of them ends the
 * start with 2. The session is shared by the request check, the routes and the press learning
 * through references or a pointer, so it is declared before the server and outlives it. The
 * address with the token is printed only once the port is bound, since the port may be picked by
 * the system.
 */
#include "editor.h"

#include "input.h"
#include "options.h"
#include "platform.h"
#include "server.h"

#include "../../utf8_paths.h"

#include "guard.h"

#include <cstdlib>
#include <filesystem>

namespace {

// Ctrl+C or SIGTERM: the server stops, and the tool ends as after Quit.
void stop_server(void *srv)
{
    // The pointer must be the guarded_server given to editor_on_stop. A stop that comes before
    // serve() still counts: serve() then returns at once.
    static_cast<guarded_server *>(srv)->halt();
}

bool read_list(std::FILE *out, const std::string &path, bool datarefs, name_index *index)
{
    std::string text, why;
    if (!input_read(path, &text, &why)) {
        std::fprintf(out, "tavu-config: cannot read the %s list %s: %s\n", datarefs ? "dataref" : "command",
                     path.c_str(), why.c_str());
        return false;
    }
    name_index_read(text, datarefs, index);
    return true;
}

// The port to listen on from --listen: 0 to 65535 (0: any free one).
bool listen_port(const std::string &text, int *port)
{
    // No --listen means 0, so bind_to_any_port picks the port later.
    if (text.empty()) {
        *port = 0;
        return true;
    }
    // Five digits at most keep atoi far from overflow: "123456" and "-1" fail here, while "65536"
    // gets through and is turned down by the range test below.
    if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *port = std::atoi(text.c_str());
    return *port <= 65535;
}

// The session's inputs: the file to edit, the base, the lists, the token.
// False, with the reason written, when one cannot be had.
bool session_open(const check_options &opt, std::FILE *out, editor_session &s)
{
    std::string why;
    if (!editor_open(s, opt.edit, &why)) {
        std::fprintf(out, "tavu-config: cannot edit %s: %s\n", opt.edit.c_str(), why.c_str());
        return false;
    }
    if (opt.has_base) {
        s.has_base = true;
        s.base_path = opt.base;
        if (!input_read(opt.base, &s.base_text, &why)) {
            std::fprintf(out, "tavu-config: cannot read %s: %s\n", opt.base.c_str(), why.c_str());
            return false;
        }
    }
    std::string datarefs = opt.datarefs, commands = opt.commands;
    // --sim sets both list paths, in place of ones given by --datarefs or --commands.
    if (opt.has_sim) {
        datarefs = opt.sim + "/Resources/plugins/DataRefs.txt";
        commands = opt.sim + "/Resources/plugins/Commands.txt";
    }
    // A list that no option asks for is not read, and its index stays as it was; one that was
    // asked for and cannot be read ends the start.
    if ((opt.has_sim || opt.has_datarefs) && !read_list(out, datarefs, true, &s.datarefs))
        return false;
    if ((opt.has_sim || opt.has_commands) && !read_list(out, commands, false, &s.commands))
        return false;
    if (!editor_new_token(s)) {
        std::fprintf(out, "tavu-config: the system gives no random numbers for the session's token\n");
        return false;
    }
    return true;
}

}  // namespace

int editor_main(const check_options &opt, std::FILE *out)
{
    std::string why;
    int port = 0;
    if (!listen_port(opt.listen, &port)) {
        std::fprintf(out, "tavu-config: --listen takes a port number from 0 to 65535, not %s\n", opt.listen.c_str());
        return 2;
    }
    editor_session s;
    if (!session_open(opt, out, s))
        return 2;
    for (const std::string &left : s.removed)
        std::fprintf(out, "tavu-config: removed %s, left by a save that was cut off\n", left.c_str());

    // The check holds the session by reference and runs on the server's threads for each request
    // head, before the request reaches a route.
    guarded_server srv([&s](const request_view &v, std::string *why) { return editor_request_check(s, v, why); });
    // Before the first thread: the stop signals go to a thread of their own.
    editor_on_stop(stop_server, &srv);
    press_learning press;
    if (opt.has_port) {
        if (!press_start(press, opt.port, &why)) {
            std::fprintf(out, "tavu-config: cannot open the panel's port %s: %s\n", opt.port.c_str(), why.c_str());
            return 2;
        }
        s.press = &press;
    }

    editor_routes(srv, s);
    // Binding also starts listening in httplib, so a browser opened before serve() connects and
    // waits in the queue instead of being turned away.
    if (port == 0) {
        port = srv.bind_to_any_port("127.0.0.1");
        if (port <= 0) {
            std::fprintf(out, "tavu-config: cannot listen on 127.0.0.1: %s\n", editor_socket_error().c_str());
            press_stop(press);
            return 2;
        }
    } else if (!srv.bind_to_port("127.0.0.1", port)) {
        std::fprintf(out, "tavu-config: cannot listen on 127.0.0.1:%d: %s\n", port, editor_socket_error().c_str());
        press_stop(press);
        return 2;
    }
    s.port = port;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + s.token;
    std::fprintf(out, "tavu-config: editing %s%s\n  %s\nStop with Ctrl+C or the page's Quit.\n", opt.edit.c_str(),
                 s.existed ? "" : " (a new file)", url.c_str());
    if (s.press)
        std::fprintf(out, "Press a control on the panel at %s to select it on the page.\n", opt.port.c_str());
    // serve() blocks until the stop, so a buffered OUT must be flushed here for the address to be
    // seen.
    std::fflush(out);
    std::string opened;
    if (opt.open && !editor_open_browser(url, &opened))
        std::fprintf(out, "tavu-config: no browser could be opened: open the address above\n");
    std::fflush(out);

    srv.serve();
    press_stop(press);
    // What the browser opening left at this path is needed only while the server runs; a failed
    // removal is ignored.
    if (!opened.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(tool_utf8::path(opened), ec);
    }
    // What the user would lose without a word: the edits not saved.
    const std::string unsaved = editor_unsaved(s);
    if (!unsaved.empty())
        std::fprintf(out, "tavu-config: stopped; NOT SAVED to %s: %s\n", s.path.c_str(), unsaved.c_str());
    else
        std::fprintf(out, "tavu-config: stopped\n");
    return 0;
}
