#pragma once

// What the common reasons a connection fails mean, in Italian, read from the client library's
// own words (libpq's and FreeTDS's, in English): said first, the server's words after it.

#include <string>
#include <string_view>

namespace porting {

// One line such as "password errata per l'utente \"anna\"", "il server \"db1\" non risponde: è
// acceso e accetta connessioni?", "host sconosciuto: \"db1\"" or "il database \"x\" non
// esiste sul server"; empty when the words are none of these.
std::string ConnectionAdvice(std::string_view message);

} // namespace porting
