// What changed in the world since the last journal frame, and how a frame is applied.
//
// A frame holds whole records, never edits of a field: applying one twice, or applying
// an older one over a newer world, leaves each record as that frame wrote it. Only the
// audit lines are appended; the journal's fold frames make sure no frame is applied
// over a world file that already holds it (see journal.hpp).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.hpp"
#include "world/records.hpp"

namespace vrd::store {

class ChangeTracker {
 public:
  // The world as it stands counts as written.
  void reset(const DB& db);

  // The changes since the last call, as a frame's payload; empty when nothing changed.
  // changed names the players noted as changed since (see TrackedMap).
  std::string collect(const DB& db, const std::vector<std::string>& changed);

 private:
  Map<std::string> players_;  // the players noted at the last call: their text as written
  Map<Team> teams_;
  Map<Trade> trades_;
  std::string config_;
  int64_t audit_ = 0;  // db.AuditAdded as last written
};

// Applies a change frame's payload to db.
Status applyChanges(std::string_view payload, DB& db);

}  // namespace vrd::store
