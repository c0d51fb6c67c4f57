/*
 * Keeps failure, in-flight and registration counts in two bounded tables, one by pair and one by
 * address, and derives admissions and waits from them. admit ages the entries, asks verdict and
 * raises both in-flight counts; settle lowers them again and records the outcome. Ageing happens
 * only when an entry is used, so verdict must be given entries already aged to the same time.
 * Registrations share the address entries but have their own check.
 */
#include "guard/throttle.hpp"

#include <algorithm>

namespace vrd::guard {

template <class Entry>
Entry& LoginThrottle::Bounded<Entry>::touch(const std::string& key, size_t bound) {
  if (auto it = map_.find(key); it != map_.end()) {
    // splice relinks the node without copying it, so the iterator held in the slot stays valid.
    order_.splice(order_.end(), order_, it->second.order);
    return it->second.entry;
  }
  // Makes room before inserting, so the table never exceeds bound; a bound of 0 means no limit.
  // The map entry goes first because its key is read from the list node that pop_front destroys.
  if (bound > 0 && map_.size() >= bound) {
    map_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(key);
  return map_.emplace(key, Slot{Entry{}, std::prev(order_.end())}).first->second.entry;
}

template <class Entry>
Entry* LoginThrottle::Bounded<Entry>::find(const std::string& key) {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second.entry;
}

template <class Entry>
void LoginThrottle::Bounded<Entry>::erase(const std::string& key) {
  if (auto it = map_.find(key); it != map_.end()) {
    order_.erase(it->second.order);
    map_.erase(it);
  }
}

std::string pairKey(std::string_view name, std::string_view address) {
  // Names never hold a line feed, so the key is unambiguous.
  std::string key;
  key.reserve(name.size() + 1 + address.size());
  key.append(name).push_back('\n');
  key.append(address);
  return key;
}

// With the defaults, 5 failures give 1 s, 6 give 2 s and 7 give 4 s; 14 give 512 s, and 15 reach
// the cap of 900 s. Comparing with half the cap before doubling keeps the product within range.
int64_t LoginThrottle::waitAfter(int failures) const {
  // Doubled one step at a time, so that no setting can overflow it.
  int64_t wait = std::min(limits_.firstWaitMs, limits_.maxWaitMs);
  for (int i = limits_.pairFailures; i < failures && wait < limits_.maxWaitMs; ++i)
    wait = wait > limits_.maxWaitMs / 2 ? limits_.maxWaitMs : wait * 2;
  return wait;
}

void LoginThrottle::age(Pair& p, int64_t nowMs) const {
  if (p.failures > 0 && nowMs - p.last > limits_.pairWindowMs) p.failures = 0;
}

void LoginThrottle::age(Address& a, int64_t nowMs) const {
  std::erase_if(a.failures, [&](int64_t t) { return nowMs - t >= limits_.addressWindowMs; });
  // Both registration limits read this one list, so times are kept for the longer of the two
  // windows.
  const int64_t kept = std::max(limits_.registrationWindowMs, kRegistrationDayMs);
  std::erase_if(a.registrations, [&](int64_t t) { return nowMs - t >= kept; });
}

// Either pointer may be null, which skips that part. The address is judged first, so its refusal
// hides the state of the pair.
Admission LoginThrottle::verdict(const Address* a, const Pair* p, int64_t nowMs) const {
  if (a) {
    if (nowMs < a->blockedUntil) return {Throttled::Address, a->blockedUntil - nowMs};
    // Failures and attempts still under way fill the address's allowance; the ones under
    // way may yet succeed, so the wait asked for is short.
    if (static_cast<int>(a->failures.size()) + a->inFlight >= limits_.addressFailures ||
        a->inFlight >= limits_.addressInFlight)
      return {Throttled::Address, limits_.firstWaitMs};
  }
  if (!p) return {};
  if (p->failures >= limits_.pairFailures) {
    // Past the allowance: one attempt at a time, each after its wait.
    const int64_t until = p->last + waitAfter(p->failures);
    if (nowMs < until) return {Throttled::Account, until - nowMs};
    // The wait is over but another attempt has taken the turn, so the answer is the wait that
    // would follow if that one failed.
    if (p->inFlight > 0) return {Throttled::Account, waitAfter(p->failures + 1)};
  } else if (p->failures + p->inFlight >= limits_.pairFailures) {
    // Counts guesses not yet judged: 3 failures and 2 in flight already use up an allowance of 5.
    return {Throttled::Account, waitAfter(limits_.pairFailures)};
  }
  return {};
}

Admission LoginThrottle::admit(std::string_view name, std::string_view address, int64_t nowMs) {
  Address& a = addresses_.touch(std::string(address), limits_.maxAddresses);
  age(a, nowMs);
  // An Admission is true when admitted, so !refused means a refusal. Judging the address before
  // touching the pair keeps a closed address from creating pair entries and pushing out those of
  // others.
  if (Admission refused = verdict(&a, nullptr, nowMs); !refused) return refused;
  const std::string key = pairKey(name, address);
  Pair& p = pairs_.touch(key, limits_.maxPairs);
  age(p, nowMs);
  if (Admission refused = verdict(&a, &p, nowMs); !refused) return refused;
  // Raised only after both verdicts have passed, so a refused attempt leaves nothing to settle.
  ++p.inFlight;
  ++a.inFlight;
  return {};
}

Admission LoginThrottle::check(std::string_view name, std::string_view address, int64_t nowMs) {
  // find, unlike touch, neither creates an entry nor changes which one is pushed out next.
  Address* a = addresses_.find(std::string(address));
  if (!a) return {};  // an address never seen has failed nothing
  age(*a, nowMs);
  Pair* p = pairs_.find(pairKey(name, address));
  if (p) age(*p, nowMs);
  return verdict(a, p, nowMs);
}

void LoginThrottle::settle(std::string_view name, std::string_view address, Outcome outcome, int64_t nowMs) {
  if (Address* a = addresses_.find(std::string(address))) {
    // Held at zero because the entry may have been pushed out and made anew since admit, without
    // this attempt in its count.
    a->inFlight = std::max(0, a->inFlight - 1);
    if (outcome == Outcome::Failed) {
      age(*a, nowMs);
      a->failures.push_back(nowMs);
      // Dropping the oldest time keeps the list within the allowance. While it is full, each
      // further failure, such as one from an attempt admitted earlier, moves the end of the block
      // forward.
      if (static_cast<int>(a->failures.size()) > limits_.addressFailures) a->failures.erase(a->failures.begin());
      if (static_cast<int>(a->failures.size()) >= limits_.addressFailures)
        a->blockedUntil = nowMs + limits_.addressBlockMs;
    }
  }
  const std::string key = pairKey(name, address);
  Pair* p = pairs_.find(key);
  if (!p) return;  // pushed out meanwhile
  p->inFlight = std::max(0, p->inFlight - 1);
  switch (outcome) {
    case Outcome::Failed:
      // Aged before counting, so a failure after a long quiet spell starts again at 1.
      age(*p, nowMs);
      ++p->failures;
      p->last = nowMs;
      return;
    case Outcome::Succeeded:
      p->failures = 0;
      break;
    case Outcome::Unchecked:
      break;
  }
  // An entry with other attempts in flight must stay for them to settle against; one holding
  // nothing is dropped at once.
  if (p->failures == 0 && p->inFlight == 0) pairs_.erase(key);
}

Admission LoginThrottle::reserveRegistration(std::string_view address, int64_t nowMs) {
  Address& a = addresses_.touch(std::string(address), limits_.maxAddresses);
  age(a, nowMs);
  // The wait until enough of the newest registrations within window have aged out; 0 when
  // fewer than limit lie within it.
  auto waitFor = [&](int limit, int64_t windowMs) -> int64_t {
    const auto& r = a.registrations;
    const auto within = std::count_if(r.begin(), r.end(), [&](int64_t t) { return nowMs - t < windowMs; });
    if (within < limit) return 0;
    // The limit-th newest time is the one that must age out. With limit 2, a window of 1000 and
    // times 100 and 400, a call at 600 waits 100 + 1000 - 600 = 500. limit must be at least 1 for
    // the index to stay inside the list.
    return r[r.size() - static_cast<size_t>(limit)] + windowMs - nowMs;
  };
  // Both limits must have room, so the longer wait decides.
  const int64_t wait = std::max(waitFor(limits_.registrations, limits_.registrationWindowMs),
                                waitFor(limits_.registrationsPerDay, kRegistrationDayMs));
  if (wait > 0) return {Throttled::Registration, wait};
  a.registrations.push_back(nowMs);
  return {};
}

void LoginThrottle::releaseRegistration(std::string_view address) {
  // Takes back the newest time, whichever reservation added it; the list does not tell them apart.
  if (Address* a = addresses_.find(std::string(address)); a && !a->registrations.empty()) a->registrations.pop_back();
}

}  // namespace vrd::guard
