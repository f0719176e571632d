#pragma once

#include "http/message.h"
#include "http/router.h"

namespace nemra::server
{

// The service speaks the HTTP kit's request and reply records throughout.
using http::errorReply;
using http::Handler;
using http::Header;
using http::newRequest;
using http::Reply;
using http::Request;
using http::Router;
using http::writeJSON;

// A group of endpoints joins the service by adding its routes; Server::addRoutes() asks each
// group in turn, so a new endpoint goes into the group of its kind (or a new group) and nowhere
// else.
class Endpoints
{
public:
    virtual ~Endpoints() = default;
    virtual void addRoutes(Router& router) = 0;

protected:
    // A member endpoint as a route handler; the group outlives the router it was added to.
    template <class Group>
    static Handler handler(Group* self, Reply (Group::*endpoint)(Request&))
    {
        return [self, endpoint](Request& req)
        {
            return (self->*endpoint)(req);
        };
    }
};

} // namespace nemra::server
