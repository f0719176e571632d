// Request targets, Host headers and peer addresses: routing, path cleaning and the home-network
// guard as the transport hands them over.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "check.h"
#include "http/guard.h"
#include "http/ip.h"
#include "http/router.h"

using namespace nemra::http;
using nemra::fuzz::require;

namespace
{

const Router& router()
{
    // Built on the first call and shared by later inputs. The routes mix fixed segments, {id}
    // parameters and {name...} tails, and the handler returns a default Reply, so routing alone is
    // exercised.
    static const Router r = []
    {
        Router out;
        auto ok = [](Request&)
        {
            return Reply{};
        };
        out.add("GET", "/api/ping", ok);
        out.add("GET", "/api/titles/{id}", ok);
        out.add("GET", "/stream/{hash}/{index}/{name...}", ok);
        out.add("POST", "/api/titles/{id}/progress", ok);
        out.add("GET", "/img/{path...}", ok);
        return out;
    }();
    return r;
}

bool isIPText(std::string_view s)
{
    // Tests the characters, not the grammar: "1.2.3.4.5" passes here, so this is a necessary
    // condition for an address and not a sufficient one.
    return s.find_first_not_of("0123456789abcdefABCDEF.:") == std::string_view::npos;
}

void checkIP(std::string_view s)
{
    // What the strict call accepts, the call with true must accept too, with the same family and
    // bytes.
    auto strict = parseIP(s);
    auto zoned = parseIP(s, true);
    if (strict)
    {
        require(isIPText(s), "parseIP accepted a character outside an address");
        require(zoned && zoned->v6 == strict->v6 && zoned->bytes == strict->bytes, "a zone-free address reads differently");
    }
    // Without a '%', find gives npos and substr keeps the whole text; with one, as in
    // fe80::1%eth0, the zone after it goes unchecked.
    if (zoned)
        require(isIPText(s.substr(0, s.find('%'))), "parseIP accepted a character outside an address");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    static constexpr const char* kMethods[] = {"GET", "HEAD", "POST", "OPTIONS", "DELETE"};
    const std::string method = in.PickValueInArray(kMethods);
    const std::string peer = in.ConsumeRandomLengthString(64);
    const std::string host = in.ConsumeRandomLengthString(128);
    const std::string target = in.ConsumeBytesAsString(in.remaining_bytes());

    std::string_view rawPath = std::string_view(target).substr(0, target.find('?'));
    const std::string clean = cleanPath(rawPath);
    require(clean.starts_with('/'), "clean path without a leading slash");
    // A clean path that cleans to something else would make the router redirect in a loop.
    require(cleanPath(clean) == clean, "cleaning is not idempotent");

    Request req = newRequest(method, target);
    req.remoteAddr = peer;
    req.headers.push_back({"Host", host});
    (void)req.query("q");
    GuardOutcome g = homeOnly(req);
    // A missing reply means the guard let the request through; refusals are not checked further.
    if (!g.reply)
    {
        auto h = hostOnly(host);
        require(h.has_value(), "guard passed a Host it can't read");
        require(*h == "localhost" || parseIP(*h).has_value(), "guard let a host name through");
    }
    Reply reply = router().serve(req);
    if (reply.status == 301)
    {
        auto location = reply.header("Location");
        require(location.has_value(), "redirect without a Location");
        // The Location is requested with the same method, as a client following it would; a second
        // 301 could send that client round in circles.
        Request again = newRequest(method, *location);
        require(router().serve(again).status != 301, "redirect to a path that redirects again");
    }

    // The separator belongs to neither part: host:80 gives 4 + 2 = 6 of its 7 characters.
    if (auto hp = splitHostPort(host))
        require(hp->host.size() + hp->port.size() < host.size(), "host and port longer than the value");
    checkIP(peer);
    checkIP(host);
    return 0;
}
