/*
 * Hashes and checks passwords through libcrypt and draws random hex tokens. A finished hash
 * carries its method, cost and salt in its own text, so checking needs only the stored string: it
 * is handed back to crypt_r as the setting, and the two results are compared.
 */
#include "web/Password.h"

#include <crypt.h>

#include <QRandomGenerator>
#include <memory>

#include "web/Requests.h"

namespace kt::web {

std::string HashPassword(std::string_view password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // Null random bytes: libcrypt takes them from the system. Count 0: its default cost.
  if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt)) return {};
  // On the heap because crypt_data takes tens of kilobytes; make_unique also zeroes it, as crypt_r
  // needs before its first use.
  auto data = std::make_unique<crypt_data>();
  const std::string text(password);
  const char* hash = crypt_r(text.c_str(), salt, data.get());
  // libcrypt may report a failure by a string that begins with '*' instead of by null.
  if (!hash || hash[0] == '*') return {};
  return hash;
}

bool CheckPassword(std::string_view password, const std::string& hash) {
  if (hash.empty() || hash[0] != '$') return false;
  auto data = std::make_unique<crypt_data>();
  const std::string text(password);
  const char* computed = crypt_r(text.c_str(), hash.c_str(), data.get());
  if (!computed || computed[0] == '*') return false;
  return SameSecret(computed, hash);
}

std::string RandomToken(std::size_t bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  // The system generator: /dev/urandom or getrandom, fit for secrets.
  QRandomGenerator* random = QRandomGenerator::system();
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto b = static_cast<unsigned>(random->bounded(256));
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace kt::web
