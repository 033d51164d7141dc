/*
 * Checks that the error text of a failed PostgreSQL or SQL Server connection is turned into
 * Italian advice on what to look at in the profile or on the server. The user, host or database
 * quoted in the error is carried into the advice, and text that is not a known connection failure
 * gives an empty string.
 */
#include "porting/connection_advice.h"

#include <gtest/gtest.h>

namespace {

// The client libraries' own words for the common failures, as they print them.
TEST(ConnectionAdvice, TheCommonFailuresAreSaidInItalian)
{
    // Several PostgreSQL failures share the opening "connection to server at ... failed", so the
    // advice has to depend on what follows it. "does not exist" is not enough either: it ends a
    // missing database, an unreachable server and a missing relation, and the last gets no advice.
    // The user is found in single or double quotes, a socket path stands in for the host, and the
    // name is left out when the error has none.
    const struct {
        const char* Words;
        const char* Advice;
    } cases[] = {
        { "SQL Error: connection to server at \"db1\" (10.0.0.5), port 5432 failed: FATAL:  "
          "password authentication failed for user \"anna\"",
            "password errata per l'utente \"anna\" (o utente sconosciuto al server): controlla "
            "l'utente e la password del profilo" },
        { "Login failed for user 'sa'.",
            "password errata per l'utente \"sa\" (o utente sconosciuto al server): controlla "
            "l'utente e la password del profilo" },
        { "SQL Error: connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n"
          "\tIs the server running on that host and accepting TCP/IP connections?",
            "il server \"127.0.0.1\" non risponde: è acceso e accetta connessioni?" },
        { "SQL Error: connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: No such file "
          "or directory",
            "il server \"/tmp/.s.PGSQL.5432\" non risponde: è acceso e accetta connessioni?" },
        { "Unable to connect: Adaptive Server is unavailable or does not exist",
            "il server non risponde: è acceso e accetta connessioni?" },
        { "SQL Error: could not translate host name \"db-vecchio\" to address: Name or service "
          "not known",
            "host sconosciuto \"db-vecchio\": controlla il nome del server nel profilo" },
        { "SQL Error: connection to server at \"db1\" (10.0.0.5), port 5432 failed: FATAL:  "
          "database \"vendite\" does not exist",
            "il database \"vendite\" non esiste sul server: controlla il database del profilo" },
        { "SQL Error: connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  no "
          "pg_hba.conf entry for host \"10.0.0.9\", user \"anna\", database \"vendite\", no "
          "encryption",
            "il server non ammette questo utente da questo computer (pg_hba.conf): controlla "
            "l'host, l'utente e il database del profilo, o chiedi a chi amministra il server di "
            "ammettere la connessione" },
        { "SQL Error: ERROR:  relation \"x\" does not exist", "" },
    };
    // The whole text is compared, so rewording a piece of advice means changing it here too.
    for (const auto& c : cases)
        EXPECT_EQ(porting::ConnectionAdvice(c.Words), c.Advice) << c.Words;
}

} // namespace
