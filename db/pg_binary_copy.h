#pragma once

// PostgreSQL's binary COPY format for the column types whose text form the server spends the
// most time reading: integers, numeric, date and timestamp (and text beside them). The values
// come in the plain forms the import sends ("-1234.56", "2026-12-05", "2026-12-05 10:30:15.25");
// numbers are moved digit by digit into the server's base-10000 form, never through floating
// point.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rowferry::db {

enum class PgBinaryKind { Text, Int2, Int4, Int8, Numeric, Date, Timestamp };

// The binary form written here for a type by its OID (text, varchar, bpchar, int2, int4, int8,
// numeric, date, timestamp without time zone); nothing for any other type.
std::optional<PgBinaryKind> PgBinaryKindOf(unsigned oid);

// The copy's header, a record's count of fields, a NULL field, and the trailer.
void AppendPgBinaryHeader(std::string& out);
void AppendPgBinaryFieldCount(std::string& out, int fields);
void AppendPgBinaryNull(std::string& out);
void AppendPgBinaryTrailer(std::string& out);

// Appends one field: its length and its bytes. False when the value is not of the kind (or out
// of its range), with `error` set as the server words it ("invalid input syntax for type
// integer: "x"", "value "99999999999" is out of range for type integer"); out is then as it was.
bool AppendPgBinaryField(
    std::string& out, PgBinaryKind kind, std::string_view value, std::string& error);

} // namespace rowferry::db
