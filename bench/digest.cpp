// The password digest against OpenSSL's own floor for the same work: 120001 SHA-256
// computations over 32-byte inputs with the low-level interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>

#include "api/accounts.hpp"
#include "harness.hpp"

int main() {
  volatile unsigned char sink = 0;
  double ours = vrd::bench::bestSeconds(15, [&] {
    std::string d = vrd::api::digest("correct horse battery", "0123456789abcdef0123456789abcdef0123456789abcdef");
    sink = sink + static_cast<unsigned char>(d[0]);
  });
  double floor = vrd::bench::bestSeconds(15, [&] {
    unsigned char d[32] = {1};
    for (int i = 0; i < 120001; ++i) {
      SHA256_CTX c;
      SHA256_Init(&c);
      SHA256_Update(&c, d, 32);
      SHA256_Final(d, &c);
    }
    sink = sink + d[0];
  });
  vrd::bench::ratio("digest vs 120001 x SHA256_Init/Update/Final", ours, floor, 1.15);
}
