// How often one source may guess passwords and create accounts. Failures are counted
// per (account name, source address) and per source address; an attempt over the limit
// is answered at once, before any password digest, with how long to wait. Nothing here
// locks an account: the real player, coming from another address, is never slowed by a
// stranger's failures.
//
// Pure: every call takes the time in milliseconds, so tests drive the waits without
// sleeping; the caller holds a lock of its own around it (see login_guard.hpp). The
// counters live in memory only, a bounded number of entries each, the entries touched
// least recently going first.
//
// Attempts in flight count against the limits as they are admitted: sixty-four
// connections sending at the same instant get the same five guesses as one sending
// them in turn.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vrd::guard {

// The defaults fit the game: up to 20 friends share one address (a home router, a
// school, a mobile carrier) and all register and log in within minutes, while one
// address guessing one account gets at most 9 passwords checked in its first 15 s
// (5 at once, then after 1, 2, 4 and 8 s) and far fewer after. Each is a setting
// (guard/limit_settings.hpp).
struct ThrottleLimits {
  // One account from one address: this many failures, then a wait before each further
  // attempt, firstWait after the last allowed failure and doubling with each one after
  // it, up to maxWait. The count is forgotten pairWindow after its last failure.
  int pairFailures = 5;
  int64_t firstWaitMs = 1000;
  int64_t maxWaitMs = 15 * 60 * 1000;
  int64_t pairWindowMs = 15 * 60 * 1000;
  // One address, whatever the account: this many failures within addressWindow close it
  // to logins for addressBlock.
  int addressFailures = 30;
  int64_t addressWindowMs = 60 * 1000;
  int64_t addressBlockMs = 60 * 1000;
  // Attempts of one address whose passwords are being checked at once: one source never
  // fills the digest queue that every player's login waits in.
  int addressInFlight = 4;
  // New accounts per address: this many within registrationWindow (a room of friends
  // registering together), and registrationsPerDay within any 24 hours, which bounds a
  // spree to a few rooms a day.
  int registrations = 20;
  int64_t registrationWindowMs = 10 * 60 * 1000;
  int registrationsPerDay = 60;
  // Entries kept at most, of each kind.
  size_t maxPairs = 10000;
  size_t maxAddresses = 10000;
};

inline constexpr int64_t kRegistrationDayMs = 24 * 60 * 60 * 1000;

enum class Throttled : uint8_t { No, Account, Address, Registration };

// An attempt's fate: admitted (reason No), or refused with the time until it may come back.
struct Admission {
  Throttled reason = Throttled::No;
  int64_t retryMs = 0;
  explicit operator bool() const { return reason == Throttled::No; }
};

// What became of an admitted attempt.
enum class Outcome : uint8_t {
  Failed,     // a wrong password or code
  Succeeded,  // the password was right: the pair's count goes
  Unchecked,  // answered without a verdict on the credentials
};

class LoginThrottle {
 public:
  explicit LoginThrottle(ThrottleLimits limits = {}) : limits_(limits) {}

  // Before the credentials of name from address are checked at nowMs. An admitted
  // attempt must be settled once, with the same name and address.
  Admission admit(std::string_view name, std::string_view address, int64_t nowMs);
  // admit's verdict, taking and making nothing: for a quick refusal.
  Admission check(std::string_view name, std::string_view address, int64_t nowMs);
  void settle(std::string_view name, std::string_view address, Outcome outcome, int64_t nowMs);

  // Before a new account is created for address: a place among its registrations, which
  // release gives back when no account came of it.
  Admission reserveRegistration(std::string_view address, int64_t nowMs);
  void releaseRegistration(std::string_view address);

  size_t pairs() const { return pairs_.size(); }
  size_t addresses() const { return addresses_.size(); }

 private:
  struct Pair {
    int failures = 0;
    int inFlight = 0;
    int64_t last = 0;  // the latest failure
  };
  struct Address {
    std::vector<int64_t> failures;  // the latest ones, oldest first, at most addressFailures
    int inFlight = 0;
    int64_t blockedUntil = 0;
    std::vector<int64_t> registrations;  // those of the last day, oldest first
  };

  // Entries by key, the least recently touched first out when over the bound.
  template <class Entry>
  class Bounded {
   public:
    // The entry, made when missing, and now the most recent.
    Entry& touch(const std::string& key, size_t bound);
    Entry* find(const std::string& key);
    void erase(const std::string& key);
    size_t size() const { return map_.size(); }

   private:
    struct Slot {
      Entry entry;
      std::list<std::string>::iterator order;
    };
    std::unordered_map<std::string, Slot> map_;
    std::list<std::string> order_;  // least recently touched first
  };

  int64_t waitAfter(int failures) const;
  // The verdict on an attempt, given the entries (aged to nowMs) that exist.
  Admission verdict(const Address* a, const Pair* p, int64_t nowMs) const;
  // Forgets what has aged out by nowMs.
  void age(Pair& p, int64_t nowMs) const;
  void age(Address& a, int64_t nowMs) const;

  ThrottleLimits limits_;
  Bounded<Pair> pairs_;
  Bounded<Address> addresses_;
};

// The key of a (name, address) pair.
std::string pairKey(std::string_view name, std::string_view address);

}  // namespace vrd::guard
