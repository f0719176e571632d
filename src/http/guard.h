#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace nemra::http
{

// The host a Host header names, when the value is well formed and names this computer in a way
// that a DNS rebinding page can't borrow: "localhost" in any case, with or without one trailing
// dot (given as "localhost"); an IPv4 literal; an IPv6 literal in brackets (given without
// them). Each may end in ":" and a port of digits. nullopt for every other value.
std::optional<std::string> hostOnly(std::string_view value);

struct GuardOutcome
{
    // Set when the guard answers by itself (a refusal or a CORS preflight): send it, route nothing.
    std::optional<Reply> reply;
    // Headers to add to whatever the routes answer.
    std::vector<Header> headers;
};

// Only this computer and the home network may talk to the service, only under a name that a
// DNS rebinding page can't borrow, and changes outside the TV pages need "X-Nemra", which a
// cross-site form can't send without a preflight.
GuardOutcome homeOnly(const Request& req);

// next behind homeOnly.
Handler guarded(Handler next);

} // namespace nemra::http
