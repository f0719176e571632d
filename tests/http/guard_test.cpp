/*
 * Checks the guard that wraps a request handler and decides whether a request reaches it. The
 * peer's address and the Host header must both be local, and requests that change something need a
 * marker header outside /msx/. Under /msx/ and /img/ the guard also answers preflights itself and
 * adds the CORS header to replies. callGuarded sends one request through a fresh guard, and the
 * Probe shows whether the inner handler ran, so a refusal is told apart from a handler's own
 * reply.
 */
#include <gtest/gtest.h>

#include "http/guard.h"

using namespace nemra::http;

namespace
{

struct Probe
{
    // Adds up over all requests made with the same Probe, so a test that reuses one has to count
    // the earlier calls too.
    int calls = 0;
    Reply reply;
};

Reply callGuarded(const std::string& method, const std::string& target, const std::string& peer,
                  const std::optional<std::string>& host, const std::optional<std::string>& marker, Probe& probe)
{
    Request req = newRequest(method, target);
    req.remoteAddr = peer;
    // No value means the header is absent, which is a different case from a header with an empty
    // value.
    if (host)
        req.headers.push_back({"Host", *host});
    if (marker)
        req.headers.push_back({"X-Nemra", *marker});
    Handler h = guarded(
        [&probe](Request&)
        {
            ++probe.calls;
            Reply r;
            r.body = "reached";
            return r;
        });
    return h(req);
}

void expectForbidden(const Reply& r)
{
    // Every refusal looks the same, so the reply does not tell which check failed.
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "forbidden\n");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
}

struct PeerCase
{
    std::string addr;
    bool home;
};
// Rows sit on both sides of the range limits: 172.16 to 172.31 is private, 172.15 and 172.32 are
// not. An IPv4 address mapped into IPv6 is judged by the IPv4 part. The address must be bare, so
// brackets, which a Host header needs around IPv6, make it unreadable here.
const PeerCase kPeers[] = {
    {"127.0.0.1", true},
    {"127.9.8.7", true},
    {"::1", true},
    {"192.168.1.20", true},
    {"10.20.30.40", true},
    {"172.16.0.9", true},
    {"172.31.255.1", true},
    {"169.254.3.4", true},
    {"fe80::1", true},
    {"fe80::1%lo", true},
    {"fd12::7", true},
    {"::ffff:192.168.0.2", true},
    {"8.8.8.8", false},
    {"172.32.0.1", false},
    {"172.15.0.1", false},
    {"192.169.0.1", false},
    {"2001:db8::1", false},
    {"::ffff:8.8.8.8", false},
    {"", false},
    {"not-an-ip", false},
    {"[::1]", false},
};

struct HostCase
{
    std::optional<std::string> host;
    bool ok;
};
// Only localhost and IP literals pass. Any other name is refused even from a local peer, because a
// web page's own name can be made to resolve to this machine, and the browser would then send that
// name as Host. The row with a zero byte passes its length of 23, since the string would otherwise
// end early and become a valid 127.0.0.1.
const HostCase kHosts[] = {
    {"localhost:9200", true},
    {"localhost", true},
    {"127.0.0.1:9200", true},
    {"192.168.1.5:9200", true},
    {"[::1]:9200", true},
    {"[::1]", true},
    {"[::ffff:127.0.0.1]:9200", true},
    // Host names are case-insensitive, and a trailing dot names the same host.
    {"LOCALHOST:9200", true},
    {"Localhost", true},
    {"localhost.", true},
    {"localhost.:9200", true},
    {"LocalHost.:80", true},
    {"localhost..", false},
    {".localhost", false},
    {"127.0.0.1.", false},
    {"::1", false},
    {"[127.0.0.1]", false},
    {"[fe80::1%25lo]:9200", false},
    {"]]127.0.0.1[[", false},
    {"[[::1]]", false},
    {"[::1", false},
    {"::1]", false},
    {"[::1]x", false},
    {"[::1]:", false},
    {"localhost:", false},
    {"localhost:92a0", false},
    {"localhost:+80", false},
    {"localhost:99999", false},
    {"127.0.0.1:9200:1", false},
    {"localhost ", false},
    {" localhost", false},
    {"127.1", false},
    {"nemra.example:9200", false},
    {"nemra.example", false},
    {"localhost.nemra.example", false},
    {"127.0.0.1.nip.io", false},
    {std::string("127.0.0.1\0.evil.example", 23), false},
    {"", false},
    {std::nullopt, false},
};

} // namespace

TEST(Guard, PeerAndHostDecideForEveryCombination)
{
    // Both checks must pass, and neither makes up for the other. 12 home peers and 12 accepted
    // hosts give 144 pairs that reach the handler. GET is used so that the marker plays no part.
    for (const PeerCase& p : kPeers)
        for (const HostCase& h : kHosts)
        {
            SCOPED_TRACE("peer " + p.addr + " host " + h.host.value_or("(none)"));
            Probe probe;
            Reply r = callGuarded("GET", "/api/ping", p.addr, h.host, std::nullopt, probe);
            if (p.home && h.ok)
            {
                EXPECT_EQ(probe.calls, 1);
                EXPECT_EQ(r.body, "reached");
            }
            else
            {
                EXPECT_EQ(probe.calls, 0);
                expectForbidden(r);
            }
        }
}

TEST(Guard, ChangesNeedTheMarkerOutsideTheTvPages)
{
    struct Case
    {
        std::string method;
        std::string target;
        std::optional<std::string> marker;
        bool passes;
    };
    // GET, HEAD and OPTIONS pass without the marker and the other methods here need it, including
    // lower-case post. Its value is free but must not be empty. A page from another origin cannot
    // send such a header without a preflight, and the guard grants none for /api/. The /msx/
    // exemption needs the full prefix with its slash, so /msxx/ gets none.
    const Case cases[] = {
        {"GET", "/api/status", std::nullopt, true},
        {"HEAD", "/api/status", std::nullopt, true},
        {"OPTIONS", "/api/status", std::nullopt, true},
        {"POST", "/api/open", std::nullopt, false},
        {"POST", "/api/open", "", false},
        {"POST", "/api/open", "1", true},
        {"POST", "/api/open", "anything", true},
        {"DELETE", "/api/preload/abc/0", std::nullopt, false},
        {"DELETE", "/api/preload/abc/0", "1", true},
        {"PUT", "/api/progress", std::nullopt, false},
        {"post", "/api/open", std::nullopt, false},
        {"POST", "/msx/search", std::nullopt, true},
        {"POST", "/msxx/search", std::nullopt, false},
        {"POST", "/img/w342/a.jpg", std::nullopt, false},
    };
    // The loopback peer gets no exemption: the same rows hold for it and for a peer on the home
    // network.
    for (const std::string& peer : {std::string("127.0.0.1"), std::string("192.168.1.20")})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(peer + " " + c.method + " " + c.target + " marker " + c.marker.value_or("(none)"));
            Probe probe;
            Reply r = callGuarded(c.method, c.target, peer, "localhost:9200", c.marker, probe);
            EXPECT_EQ(probe.calls, c.passes ? 1 : 0);
            if (!c.passes)
                expectForbidden(r);
        }
}

TEST(Guard, CorsForTvPagesAndImagesOnly)
{
    const char* preflightHeaders[] = {"Access-Control-Allow-Methods", "Access-Control-Allow-Headers",
                                      "Access-Control-Allow-Private-Network"};
    for (const char* target : {"/msx/start.json", "/img/w342/abc.jpg"})
    {
        SCOPED_TRACE(target);
        Probe probe;
        Reply pre = callGuarded("OPTIONS", target, "192.168.1.20", "192.168.1.5:9200", std::nullopt, probe);
        // The preflight is answered by the guard, so the handler has not run; the GET below then
        // brings the same probe to 1.
        EXPECT_EQ(probe.calls, 0);
        EXPECT_EQ(pre.status, 204);
        EXPECT_TRUE(pre.body.empty());
        EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(pre.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
        EXPECT_EQ(pre.header("Access-Control-Allow-Headers"), "*");
        EXPECT_EQ(pre.header("Access-Control-Allow-Private-Network"), "true");

        Reply get = callGuarded("GET", target, "192.168.1.20", "192.168.1.5:9200", std::nullopt, probe);
        EXPECT_EQ(probe.calls, 1);
        EXPECT_EQ(get.header("Access-Control-Allow-Origin"), "*");
        // A plain reply carries only the allowed origin; the other three headers belong to
        // preflights.
        for (const char* h : preflightHeaders)
            EXPECT_FALSE(get.header(h)) << h;
    }
    // /msx without the closing slash is outside the prefix and is treated like /api/.
    for (const char* target : {"/api/status", "/api/home", "/msx"})
    {
        SCOPED_TRACE(target);
        Probe probe;
        Reply opt = callGuarded("OPTIONS", target, "127.0.0.1", "localhost:9200", std::nullopt, probe);
        EXPECT_EQ(probe.calls, 1) << "OPTIONS outside /msx/ and /img/ goes on to the routes";
        EXPECT_FALSE(opt.header("Access-Control-Allow-Origin"));
        Reply get = callGuarded("GET", target, "127.0.0.1", "localhost:9200", std::nullopt, probe);
        EXPECT_FALSE(get.header("Access-Control-Allow-Origin"));
    }
    // A refused preflight carries nothing that would let a page read the refusal.
    Probe probe;
    // The path alone would earn a 204, so this shows that the peer check comes before the
    // preflight answer.
    Reply refused = callGuarded("OPTIONS", "/msx/start.json", "8.8.8.8", "localhost", std::nullopt, probe);
    expectForbidden(refused);
    EXPECT_FALSE(refused.header("Access-Control-Allow-Origin"));
}

TEST(Guard, HostOnlyReadsOnlyWellFormedLocalHosts)
{
    // The result is lower-cased and stripped of port, brackets and trailing dot: Localhost.:80
    // gives localhost. Port 0 is accepted. A host that is well formed but not local, such as the
    // plain name host, gives no value, just like a malformed one.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"localhost:9200", "localhost"},
        {"LOCALHOST", "localhost"},
        {"Localhost.:80", "localhost"},
        {"[::1]:9200", "::1"},
        {"[::1]", "::1"},
        {"127.0.0.1:0", "127.0.0.1"},
        {"192.168.1.5", "192.168.1.5"},
        {"::1", std::nullopt},
        {"host", std::nullopt},
        {"a:b:c", std::nullopt},
        {"[x]y:1", std::nullopt},
        {"", std::nullopt},
        {":9200", std::nullopt},
        {"]]127.0.0.1[[", std::nullopt},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(hostOnly(in), want) << in;
}
