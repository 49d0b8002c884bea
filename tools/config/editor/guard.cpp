/*
 * Stands between the sockets and httplib: reads each request's head itself, has it checked, and
 * only then lets httplib parse the same bytes through guarded_stream. process_and_close_socket
 * runs one connection from admission to close on a pool thread, looping over next_head,
 * parse_head, the check and process_request. The list open_ points to connection records on those
 * threads' stacks and is used under lock_. Another thread that wants a connection gone marks it
 * shed and shuts its socket down, which wakes the owner; the owner alone leaves the list and
 * closes the socket, in that order.
 */
#include "guard.h"

#include "platform.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

unsigned long long as_handle(socket_t s)
{
    return static_cast<unsigned long long>(s);
}

// A deadline already past gives 0, so the wait still takes bytes that are ready. The cap keeps the
// value within an int; as fill() waits just once, no single wait exceeds a minute.
int millis_until(clock_type::time_point t)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - clock_type::now()).count();
    return left < 0 ? 0 : left > 60000 ? 60000 : static_cast<int>(left);
}

const char *reason_of(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// A connection's bytes for the server: the head read ahead (and checked)
// is handed on first; a body is read up to the limit, and past it the
// guard answers 413 itself and the request fails.
struct guarded_stream : httplib::Stream {
    socket_t sock;
    // Both references are to the server's members, so the stream must not outlive the server.
    const guard_limits &limits;
    const httplib::Headers &headers;
    std::string buf;       // read from the socket, not yet handed on
    size_t at = 0;         // the first byte of BUF not handed on
    size_t handed = 0;     // bytes handed on in the present request
    size_t head_end = 0;   // HANDED at the end of the present request's head
    bool refused = false;  // the guard answered: nothing more is written

    guarded_stream(socket_t s, const guard_limits &l, const httplib::Headers &h)
        : sock(s)
        , limits(l)
        , headers(h)
    { }

    // Reads more bytes until DEADLINE. False when none came.
    bool fill(clock_type::time_point deadline)
    {
        // One wait and one receive of at most 16 KB: callers loop when they need more. A timeout,
        // an error and the peer's close look alike to them.
        if (editor_socket_wait(as_handle(sock), false, millis_until(deadline)) != 1)
            return false;
        char tmp[16384];
        const long long n = editor_socket_recv(as_handle(sock), tmp, sizeof tmp);
        if (n <= 0)
            return false;
        // The buffer is emptied only when its last byte was handed on; otherwise it may hold the
        // start of the next request, sent without waiting for the answer.
        if (at > 0 && at == buf.size()) {
            buf.clear();
            at = 0;
        }
        buf.append(tmp, static_cast<size_t>(n));
        return true;
    }

    // The next request's head, read whole: 0 with its text in HEAD, or the
    // status to answer (0 in *STATUS: the connection just ends).
    bool next_head(std::string *head, int *status, std::string *why)
    {
        *status = 0;
        // Only the count restarts: bytes already buffered belong to this request and start its
        // head deadline at once.
        handed = 0;
        // Two deadlines: idle_time for the first byte, then head_time from that byte on. By the
        // defaults, a client whose first byte comes after 4 seconds has until second 7, and
        // further bytes do not extend that.
        const auto idle_until = clock_type::now() + limits.idle_time;
        auto head_until = idle_until;
        bool started = at < buf.size();
        if (started)
            head_until = clock_type::now() + limits.head_time;
        for (;;) {
            const size_t end = buf.find("\r\n\r\n", at);
            // The limit includes the closing blank line, so a head of exactly 16384 bytes passes
            // by default. A longer one falls to the 431 below, even if its end has come.
            if (end != std::string::npos && end + 4 - at <= limits.head) {
                *head = buf.substr(at, end + 4 - at);
                // The position is not moved: httplib will read the head again from the buffer, and
                // this length lets read() tell head from body.
                head_end = end + 4 - at;
                return true;
            }
            if (buf.size() - at > limits.head) {
                *status = 431;
                *why = "the request's line and headers are over " + std::to_string(limits.head) + " bytes";
                return false;
            }
            if (!fill(started ? head_until : idle_until)) {
                // Silence before the first byte leaves the status 0 and the connection ends
                // without an answer; after it, the client gets a 408.
                if (started) {
                    *status = 408;
                    *why = "the request's headers did not come in time";
                }
                return false;
            }
            if (!started) {
                started = true;
                head_until = clock_type::now() + limits.head_time;
            }
        }
    }

    void refuse(int status, const std::string &why)
    {
        // Set before the answer is written, the flag makes read() and write() fail from now on, so
        // httplib cannot add an answer of its own. That is why this goes through write_all() and
        // not write(). Only the first refusal is sent.
        if (refused)
            return;
        refused = true;
        write_all(guard_answer(status, why, headers));
    }

    bool write_all(const std::string &s)
    {
        // A send may take only part of the bytes. The time limit starts anew for each part, so it
        // bounds a stalled client and not the whole answer.
        size_t done = 0;
        while (done < s.size()) {
            if (editor_socket_wait(as_handle(sock), true, static_cast<int>(limits.read_time.count())) != 1)
                return false;
            const long long n = editor_socket_send(as_handle(sock), s.data() + done, s.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    bool is_readable() const override
    {
        return at < buf.size() ||
               editor_socket_wait(as_handle(sock), false, static_cast<int>(limits.read_time.count())) == 1;
    }

    bool is_writable() const override
    {
        return !refused && editor_socket_wait(as_handle(sock), true, static_cast<int>(limits.read_time.count())) == 1;
    }

    ssize_t read(char *ptr, size_t size) override
    {
        if (refused)
            return -1;
        // Buffered bytes are handed on without waiting, and may be fewer than asked for; the
        // socket is read only when none are left.
        if (at == buf.size() && !fill(clock_type::now() + limits.read_time))
            return -1;
        size_t n = std::min(size, buf.size() - at);
        // The body's bytes, with room for a chunked body's framing.
        const size_t most = head_end + limits.body + limits.body / 16 + 1024;
        // HANDED counts the head too, hence head_end in the limit. By the defaults a body may take
        // 1048576 + 65536 + 1024 = 1115136 bytes on the wire. The test comes before the copy, so
        // the block that would cross the limit is not handed on at all.
        if (handed + n > most) {
            refuse(413, "the request's body is over " + std::to_string(limits.body) + " bytes");
            return -1;
        }
        std::memcpy(ptr, buf.data() + at, n);
        at += n;
        handed += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (refused || !write_all(std::string(ptr, size)))
            return -1;
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = "127.0.0.1";  // the server listens on loopback alone
        port = 0;
    }

    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        ip = "127.0.0.1";
        port = 0;
    }

    socket_t socket() const override { return sock; }
};

std::string trim(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        a++;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        b--;
    return s.substr(a, b - a);
}

// HEAD as the checks see it. False with the reason when it is not a
// request line and headers.
bool parse_head(const std::string &head, request_view *v, std::string *why)
{
    // HEAD comes from next_head() and so ends in a blank line: the searches for a line end always
    // find one.
    size_t at = head.find("\r\n");
    const std::string line = head.substr(0, at);
    const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1 || line.compare(sp2 + 1, 7, "HTTP/1.") != 0) {
        *why = "the request line is not METHOD PATH HTTP/1.x";
        return false;
    }
    v->method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Split at the first question mark and not decoded; later ones stay in the query.
    const size_t q = target.find('?');
    v->path = target.substr(0, q);
    v->query = q == std::string::npos ? "" : target.substr(q + 1);
    at += 2;
    while (at < head.size()) {
        const size_t e = head.find("\r\n", at);
        if (e == at)
            break;
        const std::string h = head.substr(at, e - at);
        const size_t colon = h.find(':');
        // No space may stand before the colon, which also turns down continued lines. "Host : a"
        // fails (space at 4, colon at 5); "Host: a b" passes (colon at 4, first space at 5).
        if (colon == std::string::npos || colon == 0 || h[0] == ' ' || h[0] == '\t' ||
            h.find_first_of(" \t", 0) < colon) {
            *why = "a header line is not NAME: VALUE";
            return false;
        }
        v->headers.emplace_back(h.substr(0, colon), trim(h.substr(colon + 1)));
        at = e + 2;
    }
    return true;
}

// Ends the connection after an answer: what the client still sends is read
// away for a moment, so that the answer is not lost to a reset.
void close_after(socket_t sock, bool answered)
{
    if (answered) {
        editor_socket_shutdown(as_handle(sock), false);
        // The 500 ms are for the whole loop, not for each read, and 1 MiB ends it too, so a client
        // that keeps sending cannot hold the thread.
        const auto until = clock_type::now() + std::chrono::milliseconds(500);
        char tmp[16384];
        for (size_t got = 0; got < 1024 * 1024;) {
            if (editor_socket_wait(as_handle(sock), false, millis_until(until)) != 1)
                break;
            const long long n = editor_socket_recv(as_handle(sock), tmp, sizeof tmp);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
    }
    editor_socket_shutdown(as_handle(sock), true);
    editor_socket_close(as_handle(sock));
}

}  // namespace

std::vector<std::string> request_headers(const request_view &v, const char *name)
{
    // Every match is returned, in the order sent, so a caller can tell a missing header from a
    // repeated one.
    std::vector<std::string> out;
    const size_t n = std::strlen(name);
    for (const auto &h : v.headers) {
        if (h.first.size() != n)
            continue;
        bool same = true;
        for (size_t i = 0; i < n && same; i++)
            same = std::tolower(static_cast<unsigned char>(h.first[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        if (same)
            out.push_back(h.second);
    }
    return out;
}

std::string guard_answer(int status, const std::string &why, const httplib::Headers &headers)
{
    // With the replace handler, bytes in WHY that are not UTF-8 become replacement characters; the
    // default handler would throw.
    const std::string body =
        nlohmann::json{{"error", why}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
    for (const auto &h : headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
    return out;
}

guarded_server::guarded_server(request_check check, guard_limits limits)
    : check_(std::move(check))
    , limits_(limits)
{
    // A thread for each connection the guard admits, and a few for the
    // ones it sheds or refuses.
    const size_t threads = limits_.connections + 8;
    new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    set_payload_max_length(limits_.body);
    set_keep_alive_max_count(static_cast<size_t>(limits_.requests));
}

void guarded_server::set_answer_headers(const httplib::Headers &h)
{
    // Refusals bypass httplib and need their own copy. Streams read it by reference without a
    // lock, so set it before serve().
    answer_headers_ = h;
    set_default_headers(h);
}

bool guarded_server::serve()
{
    // The order matters: serve() sets serving_ and then reads halted_, halt() sets halted_ and
    // then reads serving_. Whichever way they interleave, at least one sees the other.
    serving_ = true;
    if (halted_)
        return false;
    return listen_after_bind();
}

void guarded_server::halt()
{
    halted_ = true;
    // Before serve(), the halt is all (serve() sees it); after, the server
    // is stopped once its loop runs. SERVING_ is set after the socket was
    // bound, so that its stop here comes after.
    if (serving_) {
        // Waits at most 200 times 5 ms, about a second, for the loop to start.
        for (int i = 0; i < 200 && !is_running(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop();
    }
    // Idle connections would otherwise keep their threads until idle_time runs out. One in a
    // handler is left to finish, and its loop then sees that the server no longer runs.
    std::lock_guard<std::mutex> hold(lock_);
    for (connection *c : open_)
        if (c->waiting && !c->shed) {
            c->shed = true;
            editor_socket_shutdown(as_handle(c->sock), true);
        }
}

bool guarded_server::admit(connection &c)
{
    std::lock_guard<std::mutex> hold(lock_);
    size_t counted = 0;
    connection *oldest = nullptr;
    for (connection *o : open_) {
        // A shed connection stays listed until its thread leaves, but its place counts as free at
        // once.
        if (o->shed)
            continue;
        counted++;
        // Only connections waiting for a head can be shed. When every counted one is in a handler
        // there is no candidate, and the newcomer is refused.
        if (o->waiting && (!oldest || o->since < oldest->since))
            oldest = o;
    }
    if (counted >= limits_.connections) {
        // The connection that has waited longest without a request goes.
        if (!oldest)
            return false;
        oldest->shed = true;
        // Shut down but not closed: the owner still uses the socket, and a closed number could be
        // given to a new connection.
        editor_socket_shutdown(as_handle(oldest->sock), true);
    }
    c.since = clock_type::now();
    open_.push_back(&c);
    return true;
}

void guarded_server::set_waiting(connection &c, bool waiting)
{
    std::lock_guard<std::mutex> hold(lock_);
    c.waiting = waiting;
    // Set on a change of state, not on bytes received, so a client that sends its head slowly ages
    // like a silent one.
    c.since = clock_type::now();
}

void guarded_server::leave(connection &c)
{
    std::lock_guard<std::mutex> hold(lock_);
    open_.remove(&c);
}

bool guarded_server::process_and_close_socket(socket_t sock)
{
    editor_connection_options(as_handle(sock));
    connection c{sock, true, false, clock_type::now()};
    guarded_stream strm(sock, limits_, answer_headers_);
    // A connection that was not admitted is not in the list, so this path does not call leave().
    if (!admit(c)) {
        strm.refuse(503, "too many connections are busy: try again");
        close_after(sock, true);
        return false;
    }
    bool answered = false;
    for (int n = 0; n < limits_.requests && is_running(); n++) {
        std::string head, why;
        int status = 0;
        set_waiting(c, true);
        {
            std::lock_guard<std::mutex> hold(lock_);
            // A connection can be shed after its head was read but before it is marked busy; that
            // request still runs, and the loop ends here on the next round.
            if (c.shed)
                break;
        }
        if (!strm.next_head(&head, &status, &why)) {
            if (status) {
                strm.refuse(status, why);
                answered = true;
            }
            break;
        }
        request_view v;
        if (!parse_head(head, &v, &why)) {
            strm.refuse(400, why);
            answered = true;
            break;
        }
        // A refusal always ends the connection: the request's body was not read, so where a next
        // head would start is not known.
        if ((status = check_(v, &why)) != 0) {
            strm.refuse(status, why);
            answered = true;
            break;
        }
        set_waiting(c, false);
        bool closed = false;
        // With a limit of 100, n = 99 is the last request; httplib is told, so that its answer can
        // announce the close.
        const bool last = n + 1 == limits_.requests;
        process_request(strm, last, closed, nullptr);
        // The body went over its limit while httplib was reading it. The client may still be
        // sending, so the close must first read that away.
        if (strm.refused) {
            answered = true;
            break;
        }
        if (closed || last)
            break;
    }
    // Must come before the close: once off the list, no other thread can shut down a socket number
    // that may already belong to a new connection. It also keeps the list from pointing to C after
    // this function returns.
    leave(c);
    close_after(sock, answered);
    return true;
}
