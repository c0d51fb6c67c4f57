// The state pushed to a player over a stream: after each creature tick that changed
// what the player sees, and right after each of the player's own actions but "move".
// What is pushed is exactly what GET /api/state answers at that instant, by the same
// code, so a stream is only a faster way to the same reply. A stream counts as the
// player's polls do: every push and every tick's look at it marks the player as seen,
// and a session that a poll would refuse ends the stream with that poll's text.
//
// The network layer owns the connection and hands the server a StreamSink; nothing
// here knows of sockets. The open streams live in the server, under its one mutex;
// the connection's thread never takes that mutex, it only flags its sink closed.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/http.hpp"

namespace vrd::api {

// Close codes of a stream, as the WebSocket protocol numbers them.
enum class StreamEnd : uint16_t {
  Normal = 1000,     // replaced by a newer stream of the same session, or the player logged out
  GoingAway = 1001,  // the server stops
  Policy = 1008,     // the session was refused; the reason is the poll's error text
  TooBig = 1009,     // a client message over the limit
};

// One stream's connection as the server sees it. send and end may be called from any
// thread and never wait: the connection writes on its own thread.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Replaces the snapshot waiting to be written, if one is: a slow reader gets only the
  // newest.
  virtual void send(std::string snapshot) = 0;
  // Closes the stream with code and reason once the snapshot being written is out;
  // nothing waiting is sent.
  virtual void end(StreamEnd code, std::string reason) = 0;

  // Set by the connection once it is closing or gone; the server then forgets the stream.
  std::atomic<bool> closed{false};
  // Set by the server before the first snapshot when the client asked for deltas
  // (api/delta.hpp): the connection then writes each snapshot as the change from the
  // one it wrote before.
  std::atomic<bool> deltas{false};
};

// An open stream, as the server keeps it.
struct Stream {
  std::string authorization;  // the token as the client sent it, read as a poll's header
  std::string session;        // the session's key in the server's sessions
  std::shared_ptr<StreamSink> sink;
  std::string last;    // the last snapshot sent
  bool ended = false;  // ended by the server; forgotten at the next look
  // What the last snapshot was made of, to skip making one when neither changed: the
  // player's own view, and the generation of the rest of the world.
  std::string view;
  uint64_t generation = 0;
  bool dirty = true;  // made between two ticks, or not yet compared: make it again
};

// The open streams, and the part of a snapshot that is the same for every player (see
// stateShared) as the last tick after which streams were looked at saw it.
struct Streams {
  std::vector<std::shared_ptr<Stream>> open;
  std::string shared;
  uint64_t generation = 0;  // counts the changes of shared
};

// The first client message carries the token, and is at most this long; later ones
// are actions, as long as an action's body may be.
inline constexpr size_t kStreamMessageLimit = 1024;
inline constexpr size_t kStreamActionLimit = kBodyLimit;

}  // namespace vrd::api
