#!/usr/bin/env python3
"""Files written by Python's csv module as users' tools write them, and the check of an imported
table against Python's csv reading of the same file.

  csv_reference.py write FOLDER       writes the files below into FOLDER
  csv_reference.py compare FILE JSON  compares FILE, read with the dialect it was written in, with
                                      the table's rows in JSON (row_to_json, key column first);
                                      prints each difference, exit code 1 when there is any
"""
import csv
import json
import random
import sys

csv.field_size_limit(1 << 30)

LONG = "descrizione lunga, con \"virgolette\"; " * 1900  # about 70 KB
LONGER = "[" + "{\"chiave\": \"valore\", \"testo\": \"àèìòù €\"}, " * 45000 + "{}]"

# name: (dialect, writer options, rows); an empty row is written as an empty line.
FILES = {
    # excel-tab as a spreadsheet's TAB export: empty cells at the start, middle and end, and an
    # empty name.
    "tab_empty.tsv": ("excel-tab", {}, [
        ["codice", "", "nome", "nota"],
        ["1", "", "Rossi", ""],
        ["", "x", "", "fine"],
        ["", "", "", "9"],
        ["4", "5", "Bianchi, Anna", "\"citata\""],
    ]),
    # Blanks that are data: padded codes, a leading blank, a value of three spaces.
    "blanks.csv": ("excel", {}, [
        ["codice", "nome", "nota"],
        ["AB  ", "  Rossi", "   "],
        [" 1", "Verdi ", "\t tab"],
    ]),
    "quoted_blanks.csv": ("excel", {"quoting": csv.QUOTE_ALL}, [
        ["codice", "nome"],
        ["  lead", "qtrail  "],
        ["   ", " a; b "],
    ]),
    # Empty lines at the start of the records, in the middle and at the end.
    "empty_lines.csv": ("excel", {}, [
        ["codice", "nome"], [], ["1", "uno"], [], [], ["2", "due"], ["3", "tre"], [],
    ]),
    # Long values: one of 70 KB and one of 2 MB (a JSON document), and one over a few lines.
    "long_values.csv": ("excel", {}, [
        ["codice", "descrizione"],
        ["1", LONG],
        ["2", LONGER],
        ["3", "breve"],
        ["4", "prima riga\nseconda riga\n" * 100],
    ]),
}


def dialect_of(name):
    return FILES[name][0]


def write(folder):
    for name, (dialect, options, rows) in FILES.items():
        with open(f"{folder}/{name}", "w", newline="", encoding="utf-8") as out:
            writer = csv.writer(out, dialect=dialect, **options)
            for row in rows:
                writer.writerow(row)
    # A file of random bytes without a zero byte, and a file of only its line of names.
    noise = random.Random(24)
    with open(f"{folder}/random.bin", "wb") as out:
        out.write(bytes(noise.choice(range(1, 256)) for _ in range(64 * 1024)))
    with open(f"{folder}/names_only.csv", "w", newline="", encoding="utf-8") as out:
        csv.writer(out).writerow(["codice", "nome", "importo"])


def compare(path, table_json):
    name = path.rsplit("/", 1)[-1]
    with open(path, newline="", encoding="utf-8") as source:
        rows = list(csv.reader(source, dialect=dialect_of(name)))
    header, records = rows[0], [row for row in rows[1:] if row]
    with open(table_json, encoding="utf-8") as stored:
        table = [list(row.values())[1:] for row in json.load(stored) or []]
    faults = []
    if len(table) != len(records):
        faults.append(f"{len(table)} righe nella tabella, {len(records)} record nel file")
    for number, (record, row) in enumerate(zip(records, table), 1):
        record = record + [""] * (len(header) - len(record))
        for column, (want, got) in enumerate(zip(record, row), 1):
            if want != got:
                faults.append(f"record {number}, colonna {column}: "
                              f"{want[:40]!r} ({len(want)}) nel file, "
                              f"{(got or '')[:40]!r} ({len(got or '')}) nella tabella")
        if len(row) != len(header):
            faults.append(f"record {number}: {len(row)} colonne, {len(header)} nel file")
    print("\n".join(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2])
        sys.exit(0)
    sys.exit(compare(sys.argv[2], sys.argv[3]))
