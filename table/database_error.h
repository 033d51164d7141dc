#pragma once

#include <stdexcept>
#include <string>

// The failures of the delimited-text table and of the database access component.
// Messages are UTF-8 (or the raw bytes of a file name or value) and are shown to the
// user as they are, so they carry the exact texts the program promises.

// The database error family: every table error and every failure of a connection or query.
class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const std::string& message)
        : std::runtime_error(message)
    {
    }
};

// A text that does not convert to an integer. Deliberately outside the database error family:
// a handler that catches only database errors lets it pass.
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const std::string& message)
        : std::runtime_error(message)
    {
    }
};
