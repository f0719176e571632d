#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace nemra::http
{

// The host of a Host header: the port split off, or, when the value has no well-formed port,
// the whole value with brackets trimmed from both ends.
std::string hostOnly(std::string_view host);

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
