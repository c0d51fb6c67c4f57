/*
 * Repairs invalid UTF-8: scans first, and copies only when a bad byte turns up, so text that needs
 * no repair costs no allocation.
 */
#include "json/utf8.hpp"

namespace vrd::json::utf8 {

void sanitize(std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n && p[i] < 0x80) ++i;  // the common case: plain ASCII
  if (i == n) return;
  for (size_t j = i; j < n;) {
    size_t len = validSequence(p + j, n - j);
    if (len == 0) goto repair;
    j += len;
  }
  return;
repair:
  std::string out;
  out.reserve(n + 8);
  out.append(s, 0, i);
  while (i < n) {
    size_t len = validSequence(p + i, n - i);
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      // Just one byte on: E2 82 41 becomes U+FFFD twice, then A.
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  s = std::move(out);
}

}  // namespace vrd::json::utf8
