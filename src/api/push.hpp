// When the server pushes a snapshot to the open streams (see api/streams.hpp).
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "api/http.hpp"
#include "api/server.hpp"
#include "api/streams.hpp"

namespace vrd::api {

// The reply of GET /api/state for rq at this instant. When the session is refused, the
// reply is the 401 and error holds its text.
void stateLocked(Server& s, const Request& rq, Response& rs, std::string& error) REQUIRES(s.mu);

// Everything a snapshot at now shows that is not the viewer's own view (the player and
// the effective level): all online players as others see them, with their mode; every
// creature; every team and trade; the configuration. Two snapshots of one player, with
// equal views and equal shared parts, are equal. Lives beside stateLocked: a part added
// to the snapshot is added here too.
void stateShared(Server& s, int64_t now, std::string& out) REQUIRES(s.mu);

// Opens a stream on its first message ({"token": "…"}, with "delta": true for deltas,
// api/delta.hpp): the token is checked as a poll's would be and, when accepted, the
// stream replaces the session's older one (which ends with Normal), and gets its first
// snapshot at once. Returns the refusal's text
// (a poll's 401 text; a message without a token counts as a missing token), empty when
// the stream is open; authorization, when given, then holds the token as the stream's
// actions carry it.
std::string openStream(Server& s, std::string_view firstMessage, std::shared_ptr<StreamSink> sink,
                       std::string* authorization = nullptr) EXCLUDES(s.mu);

// Whether a later message asks for the whole snapshot again ({"resync": true}, no
// "action"): what a client sends when it doubts its copy.
bool asksResync(std::string_view message);

// Whether a later message asks whether the server is there ({"probe": true}, no
// "action"), which a client asks after a silence; the answer, {"probe":true}, comes once
// the world's lock could be taken, as for any request.
bool asksProbe(std::string_view message);
inline constexpr std::string_view kProbeAnswer = R"({"probe":true})";
// Takes the world's lock and lets it go; the quick form only when it is free now.
void passLock(Server& s) EXCLUDES(s.mu);
bool passLockAtOnce(Server& s) EXCLUDES(s.mu);

// Any other later message of a stream opened with authorization: an action, the body of
// a POST /api/action, run by that endpoint's own handler (the same checks, refusals,
// saving and order of effects). The reply is small, {"call": n, "ok": true} or
// {"call": n, "error": text, "status": code}, where n is the message's "call" (0
// without one), text and code those of the HTTP reply; the state comes with the stream's
// next snapshot, which for an action other than "move" is written before this reply.
std::string streamAction(Server& s, const std::string& authorization, std::string_view message) EXCLUDES(s.mu);
// Its quick form, as moveAtOnce: a "move" answered on the calling thread while the lock
// is free; false having done nothing otherwise.
bool streamActionAtOnce(Server& s, const std::string& authorization, std::string_view message, std::string& reply)
    EXCLUDES(s.mu);

// After a creature tick, outside its hold of the world lock: every open stream gets its
// snapshot when it differs from the last one it got; a stream whose session a poll would
// now refuse ends with Policy and the poll's text. The lock is taken once for all of
// them (about 30 µs a stream): taking it per stream made the moves that came meanwhile
// wait, and move threads, once per stream.
void pushAfterTick(Server& s) EXCLUDES(s.mu);

// Right after an action of rq's session, in the action's own hold of the lock: the
// snapshot to that session's stream; after a "logout" that went through, the stream
// ends instead (Normal, reason "logout"), as a polling client stops polling.
void pushAfterAction(Server& s, const Request& rq, std::string_view action, bool done) REQUIRES(s.mu);

}  // namespace vrd::api
