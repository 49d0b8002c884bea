// The editor's server against other programs on the machine, over raw
// sockets, every wait bounded: connections that send their headers slowly
// or nothing at all do not stall the page's requests; a body over the limit
// is refused at once, chunked or declared; two Host headers, a foreign
// "localhost" and a body that is not UTF-8 are refused with a reason in JSON.
#include "test_editor_process.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace {

using namespace editor_test;
using clock_type = std::chrono::steady_clock;

// A connection to the editor, with reads that wait at most MS.
struct raw_conn {
    int fd = -1;
    explicit raw_conn(int port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~raw_conn()
    {
        if (fd >= 0)
            close(fd);
    }
    bool send_all(const std::string &s)
    {
        for (size_t done = 0; done < s.size();) {
            const ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Whether the server has sent anything (or closed) by now.
    bool readable()
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    // What the server sends until it closes or MS pass; CLOSED tells which.
    bool closed = false;
    std::string read_all(int ms)
    {
        std::string out;
        const auto until = clock_type::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_type::now()).count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1)
                return out;
            char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                closed = true;
                return out;
            }
            out.append(buf, static_cast<size_t>(n));
        }
    }
};

class EditorGuard : public ::testing::Test {
protected:
    fs::path dir;
    editor_process ed;

    void SetUp() override
    {
        dir = fresh_test_dir("tavu_editor_guard_");
        spit(dir / "tavu_quintrel.ini", "[mode]\nlog = on\n");
        ASSERT_TRUE(ed.start({"--edit", (dir / "tavu_quintrel.ini").string(), "--listen", "0"})) << ed.output;
    }

    void TearDown() override
    {
        httplib::Client cli("127.0.0.1", ed.port);
        auto r = cli.Post("/api/quit", {{"X-Tavu-Token", ed.token}}, "{}", "application/json");
        EXPECT_TRUE(r);
        EXPECT_EQ(ed.finish(), 0) << ed.output;
        fs::remove_all(dir);
    }

    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(ed.port) + "\r\n"; }
    std::string token() const { return "X-Tavu-Token: " + ed.token + "\r\n"; }

    // The page's request, with a bound on each step.
    bool page_answers()
    {
        httplib::Client cli("127.0.0.1", ed.port);
        // Bounds far above an answer's time on a loaded machine and far below
        // a stall behind slow connections (a whole header deadline or more).
        cli.set_connection_timeout(5);
        cli.set_read_timeout(5);
        auto r = cli.Get("/api/state", {{"X-Tavu-Token", ed.token}});
        return r && r->status == 200;
    }
};

int status_of(const std::string &answer)
{
    return answer.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// The answer's body is JSON with the reason.
std::string reason_of(const std::string &answer)
{
    const size_t at = answer.find("\r\n\r\n");
    if (at == std::string::npos)
        return "";
    return json::parse(answer.substr(at + 4)).value("error", "");
}

TEST_F(EditorGuard, SlowAndIdleConnectionsDoNotStallThePage)
{
    // Forty that send nothing and twenty that send a header byte at a time.
    std::vector<std::unique_ptr<raw_conn>> idle, slow;
    for (int i = 0; i < 40; i++)
        idle.push_back(std::make_unique<raw_conn>(ed.port));
    for (int i = 0; i < 20; i++) {
        slow.push_back(std::make_unique<raw_conn>(ed.port));
        ASSERT_TRUE(slow.back()->send_all("G"));
    }
    const std::string rest = "ET /api/state HTTP/1.1\r\n" + host() + token() + "\r\n";
    for (int step = 0; step < 10; step++) {
        EXPECT_TRUE(page_answers()) << "step " << step;
        for (auto &c : slow)
            c->send_all(std::string(1, rest[static_cast<size_t>(step)]));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Past the headers' deadline the dripping ones are answered and closed
    // by the server: each read ends at the close, not at its own bound.
    for (auto &c : slow) {
        const std::string a = c->read_all(10000);
        EXPECT_TRUE(a.empty() || status_of(a) == 408) << a;
        EXPECT_TRUE(c->closed) << "a connection past the header deadline is still open";
    }
    EXPECT_TRUE(page_answers());
}

TEST_F(EditorGuard, ABodyOverTheLimitIsRefusedAtOnceHoweverItIsSent)
{
    // Declared: 413 before any of it is sent.
    raw_conn declared(ed.port);
    ASSERT_TRUE(declared.send_all("POST /api/edit HTTP/1.1\r\n" + host() + token() +
                                  "Content-Type: application/json\r\nContent-Length: 209715200\r\n\r\n"));
    // Nothing of the body is sent: the answer comes from the head alone, not
    // from the read time-out (5 s), which the bound stays below.
    const std::string a = declared.read_all(4500);
    EXPECT_EQ(status_of(a), 413) << a;
    EXPECT_NE(reason_of(a).find("over 1048576 bytes"), std::string::npos) << a;

    // Chunked: refused once it passes the limit, long before 200 MiB.
    raw_conn chunked(ed.port);
    ASSERT_TRUE(chunked.send_all("POST /api/edit HTTP/1.1\r\n" + host() + token() +
                                 "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    // Sent as a client does: it stops sending once the server has answered,
    // so that the answer is read before the server's close can reset it.
    size_t sent = 0;
    while (sent < 200u * 1024 * 1024 && !chunked.readable() && chunked.send_all(chunk))
        sent += 0x10000;
    const std::string b = chunked.read_all(10000);
    EXPECT_EQ(status_of(b), 413) << b.substr(0, 200);
    // What the client got into the connection: the server read up to the
    // limit, a moment's read-away after its answer, and the system's buffers.
    EXPECT_LT(sent, 32u * 1024 * 1024);
    EXPECT_TRUE(page_answers());
}

TEST_F(EditorGuard, AmbiguousOrForeignRequestsAreRefusedWithAReason)
{
    const std::string port = std::to_string(ed.port);
    const std::string bad_body = "{\"revision\": 1, \"ops\": \"\xff\xfe\"}";
    struct {
        const char *what;
        std::string request;
        int status;
        const char *reason;
    } cases[] = {
        {"a good Host, then a foreign one",
         "GET /api/state HTTP/1.1\r\n" + host() + "Host: evil.example\r\n" + token() + "\r\n", 400,
         "more than one Host"},
        {"a foreign Host, then a good one",
         "GET /api/state HTTP/1.1\r\nHost: evil.example\r\n" + host() + token() + "\r\n", 400, "more than one Host"},
        {"localhost", "GET /api/state HTTP/1.1\r\nHost: localhost:" + port + "\r\n" + token() + "\r\n", 403,
         "only to 127.0.0.1"},
        {"no Host", "GET /api/state HTTP/1.1\r\n" + token() + "\r\n", 403, "only to 127.0.0.1"},
        {"two tokens", "GET /api/state HTTP/1.1\r\n" + host() + token() + token() + "\r\n", 400, "more than one"},
        {"a length and chunks",
         "POST /api/save HTTP/1.1\r\n" + host() + token() + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n",
         400, "both"},
        {"a header name with a space",
         "GET /api/state HTTP/1.1\r\n" + host() + "X-Tavu-Token : " + ed.token + "\r\n\r\n", 400, "NAME: VALUE"},
        {"no token before the headers end", "GET /api/state HTTP/1.1\r\n" + host() + "\r\n", 403, "token"},
        {"a body that is not UTF-8",
         "POST /api/edit HTTP/1.1\r\n" + host() + token() + "Connection: close\r\nContent-Type: application/json\r\n" +
             "Content-Length: " + std::to_string(bad_body.size()) + "\r\n\r\n" + bad_body,
         400, "not JSON"},
    };
    for (auto &c : cases) {
        raw_conn conn(ed.port);
        ASSERT_TRUE(conn.send_all(c.request)) << c.what;
        const std::string a = conn.read_all(3000);
        EXPECT_EQ(status_of(a), c.status) << c.what << ": " << a;
        std::string why;
        EXPECT_NO_THROW(why = reason_of(a)) << c.what << ": " << a;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << a;
    }
}

}  // namespace
