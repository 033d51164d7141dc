#pragma once

// The references an import is measured against, on the PostgreSQL server of the environment
// (PGUSER, PGPASSWORD, PGDATABASE) reached at a given host and port (a delay proxy may stand
// between): psql sending a script of one INSERT per record, psql's \copy, and a plain libpq
// loop that sends the import's own statements one at a time.

#include "table/csv_dataset.h"

#include <memory>
#include <string>
#include <vector>

// The benchmark's record i (from 1) as the values of codice, nome, citta, importo.
std::vector<std::string> BenchRecord(int i);

// The file of `records` records, with the header line, as the import reads it.
void WriteBenchFile(const std::string& path, int records);

// Such a file (';' between values, a line of names) opened read-only as the import's table.
std::unique_ptr<TCsvDataSet> OpenBenchTable(const std::string& file);

// Runs psql with `arguments` (after "psql -X -q -v ON_ERROR_STOP=1"); its seconds. Exits the
// process when psql fails.
double PsqlSeconds(const std::vector<std::string>& arguments, const std::string& host, int port);

// psql running a script of one INSERT per record (the import's statements) into `table`.
double PsqlScriptSeconds(const std::string& folder, const std::string& table, int records,
    const std::string& host, int port);

// psql's \copy of `file` into `table`'s `columns` (a list such as "a, b"; the benchmark
// record's columns when empty).
double PsqlCopySeconds(const std::string& file, const std::string& table, const std::string& host,
    int port, std::string columns = {});

// A plain libpq loop: the import's statements into `table`, each waiting for its answer.
double PlainLoopSeconds(const std::string& table, int records, const std::string& host, int port);
