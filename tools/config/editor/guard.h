// The editor's server with its connections guarded: each request's head is
// read whole within a deadline and checked (its Host, its token) before
// anything of it is served or its body read; a body is read up to a limit
// whatever its framing; connections are bounded in number, the ones that
// send nothing or too slowly shed first.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// A request's head as the checks see it.
struct request_view {
    std::string method, path, query;                           // the path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
};

// The headers named NAME (case-insensitive) in V.
std::vector<std::string> request_headers(const request_view &v, const char *name);

// The checks every request passes: 0, or the status to refuse it with and
// the reason in WHY.
using request_check = std::function<int(const request_view &, std::string *why)>;

// The limits of the guard.
struct guard_limits {
    size_t body = 1024 * 1024;                  // a request's body, however framed
    size_t head = 16 * 1024;                    // a request's line and headers
    std::chrono::milliseconds head_time{3000};  // from a head's first byte to its end
    std::chrono::milliseconds idle_time{5000};  // a connection that sends nothing
    std::chrono::milliseconds read_time{5000};  // each read of a body
    size_t connections = 32;                    // at once
    int requests = 100;                         // on one connection
};

class guarded_server : public httplib::Server {
public:
    guarded_server(request_check check, guard_limits limits = {});

    // The headers of every answer, the guard's own refusals too.
    void set_answer_headers(const httplib::Headers &h);

    // Serves on the bound socket until halt(); at once false after a halt.
    bool serve();

    // Stops the server, from any thread, before or while it serves;
    // connections waiting for a request end at once.
    void halt();

private:
    struct connection {
        socket_t sock;
        bool waiting = true;  // for a request's head (not in a handler)
        bool shed = false;
        std::chrono::steady_clock::time_point since;
    };

    bool process_and_close_socket(socket_t sock) override;
    bool admit(connection &c);
    void set_waiting(connection &c, bool waiting);
    void leave(connection &c);

    request_check check_;
    guard_limits limits_;
    httplib::Headers answer_headers_;
    std::atomic<bool> halted_{false}, serving_{false};
    std::mutex lock_;
    std::list<connection *> open_;  // under lock_
};

// The answer the guard writes itself: STATUS with a JSON body {"error": WHY}.
std::string guard_answer(int status, const std::string &why, const httplib::Headers &headers);
