// The two route tables. Routing never touches the world: it answers at once (redirects,
// OPTIONS, static files, 404) or names the JSON endpoint whose handlers the connection
// then runs (see api::Handlers for which runs where).
#pragma once
#include <string>

#include "api/http.hpp"
#include "api/server.hpp"
#include "net/message.hpp"
#include "net/service.hpp"

namespace vrd::net {

struct Routed {
  Reply reply;          // complete unless handlers.full is set; holds the headers set so far
  api::Handlers handlers{};
  bool close = false;   // close the connection after the reply
};

Routed routePublic(const PublicSite& site, const Incoming& in);
Routed routeAdmin(const AdminSite& site, const Incoming& in);

// Puts a world handler's answer into the reply that routing prepared.
void complete(Routed& routed, api::Response&& rs);

}  // namespace vrd::net
