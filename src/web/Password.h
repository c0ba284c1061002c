#pragma once

#include <string>
#include <string_view>

namespace kt::web {

// A salted slow hash (yescrypt, from the system's libcrypt) in crypt's "$y$..." form; empty when
// the system cannot make one.
std::string HashPassword(std::string_view password);
// Whether the password matches a hash made by HashPassword. An empty or broken hash matches none.
bool CheckPassword(std::string_view password, const std::string& hash);

// Random bytes from the system, as lower-case hex: session and CSRF tokens, temporary names.
std::string RandomToken(std::size_t bytes = 32);

}  // namespace kt::web
