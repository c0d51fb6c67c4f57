// The rule sheet: the numbers a client shows (costs, cooldowns, ranges, the attack
// pause, protections, creature kinds), written once from the very tables the rules
// read, so that the client keeps no copy of its own.
#pragma once
#include <string>

namespace vrd::api {

struct RuleSheet {
  std::string body;  // compact JSON plus "\n"
  std::string etag;  // strong, quoted, from the body's SHA-256
};

// Built on the first call (the server makes that call at start) and never again: the
// tables are constants of the program, so the bytes change only with the program.
const RuleSheet& ruleSheet();

}  // namespace vrd::api
