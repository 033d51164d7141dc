/*
 * Turns a database client's English error text into one Italian sentence by searching it for known
 * phrases. ConnectionAdvice tries the phrases in a fixed order and the first match decides the
 * answer. QuotedAfter lifts the user, host, database or server name out of the same text, and
 * Named splices it into the sentence. An unrecognised message gives an empty string.
 */
#include "porting/connection_advice.h"

#include <array>

namespace porting {

namespace {

// The text in double (or single) quotes right after `before` in the message; empty when the
// message does not hold `before`.
std::string QuotedAfter(std::string_view message, std::string_view before)
{
    const std::size_t at = message.find(before);
    if (at == std::string_view::npos)
        return {};
    std::size_t open = at + before.size();
    // The quote must follow `before` at once; unquoted or unclosed text gives an empty name.
    // Either quote mark is accepted, and the same mark must close it: for user 'anna' gives anna.
    if (open >= message.size() || (message[open] != '"' && message[open] != '\''))
        return {};
    const std::size_t close = message.find(message[open], open + 1);
    if (close == std::string_view::npos)
        return {};
    ++open;
    return std::string(message.substr(open, close - open));
}

bool Holds(std::string_view message, std::string_view text)
{
    return message.find(text) != std::string_view::npos;
}

std::string Named(const std::string& name)
{
    // The leading space belongs to the name, so a sentence without one still reads correctly.
    return name.empty() ? std::string() : " \"" + name + "\"";
}

} // namespace

std::string ConnectionAdvice(std::string_view message)
{
    if (Holds(message, "password authentication failed") || Holds(message, "Login failed"))
        return "password errata per l'utente" + Named(QuotedAfter(message, "for user "))
            + " (o utente sconosciuto al server): controlla l'utente e la password del profilo";
    if (Holds(message, "no password supplied") || Holds(message, "password is required"))
        return "il server chiede una password e il profilo non ne ha una";
    if (Holds(message, "could not translate host name")
        || Holds(message, "Name or service not known") || Holds(message, "Unknown host"))
        return "host sconosciuto" + Named(QuotedAfter(message, "host name "))
            + ": controlla il nome del server nel profilo";
    // Both phrases are required, since "does not exist" also ends one of the `silent` phrases
    // below.
    if (Holds(message, "database \"") && Holds(message, "does not exist"))
        return "il database" + Named(QuotedAfter(message, "database "))
            + " non esiste sul server: controlla il database del profilo";
    if (Holds(message, "pg_hba.conf"))
        return "il server non ammette questo utente da questo computer (pg_hba.conf): controlla "
               "l'host, l'utente e il database del profilo, o chiedi a chi amministra il server "
               "di ammettere la connessione";
    constexpr std::array silent = { "Connection refused", "timeout expired", "timed out",
        "No route to host", "Network is unreachable", "is unavailable or does not exist",
        "No such file or directory" };
    for (const char* words : silent)
        if (Holds(message, words)) {
            // A network connection is reported as server at "db1", a local one by its socket path,
            // so the second is tried when the first gives nothing.
            std::string server = QuotedAfter(message, "server at ");
            if (server.empty())
                server = QuotedAfter(message, "on socket ");
            return "il server" + Named(server) + " non risponde: è acceso e accetta connessioni?";
        }
    return {};
}

} // namespace porting
