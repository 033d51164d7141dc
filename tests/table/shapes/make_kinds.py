#!/usr/bin/env python3
# Writes the files of the shape tests that show one kind of file each, with Python's csv module
# where it can write them (the stray quote of a line of names it cannot: that line is written
# by hand). Run once from this folder; the files are committed.
import csv
import io
import random

random.seed(7)


def write(name, rows, prefix="", **options):
    with open(name, "w", newline="", encoding="utf-8") as out:
        out.write(prefix)
        csv.writer(out, **options).writerows(rows)


# Two tables one under the other, the second narrower and longer.
first = [["Regione", "Provincia", "Comune", "Abitanti", "Superficie"]]
first += [["Lazio", "RM", "Comune %d" % i, str(1000 + i * 37), "%d.%d" % (10 + i, i % 10)]
          for i in range(10)]
second = [["Anno", "Nati", "Morti"]]
second += [[str(2000 + i), str(500 + i), str(400 + i)] for i in range(20)]
write("stacked.csv", first + [[]] + second)

# A comma file whose ';' are all inside quoted values (that also hold a comma), some records
# shorter than the others.
rows = [["codice", "descrizione", "prezzo", "note"]]
for i in range(12):
    row = [str(i), "vite, dado; rondella %d" % i, "%d.50" % i, "nota %d" % i]
    rows.append(row[:3] if i % 4 == 3 else row)
write("semicolons_quoted.csv", rows)

# The line of names written twice at the top.
names = ["Site ID", "Diffusion tube", "Mese"]
records = [["S%02d" % i, "%d.%d" % (20 + i, i), "2019-%02d" % (i + 1)] for i in range(6)]
write("names_twice.csv", [names, names] + records)

# A second table's line of names further down, the same as the first.
write("names_again_below.csv", [names] + records[:3] + [names] + records[3:])

# Years as names over amounts.
write("years_over_amounts.csv",
      [["Comune", "2019", "2020", "2013-14"]]
      + [["Comune %d" % i, "%d.%d" % (i, 5), "%d.%d" % (i + 1, 2), str(i * 10)] for i in range(8)])

# A stray quote in the line of names; a later value quoted as tools quote it.
body = io.StringIO(newline="")
writer = csv.writer(body)
for i in range(8):
    writer.writerow(["%02d/01/2018" % (i + 1), "10:%02d" % i, str(i + 1), "MG-%d" % (8000 + i),
                     "ordine, urgente" if i == 5 else "ordine"])
with open("stray_quote_in_names.csv", "w", newline="", encoding="utf-8") as out:
    out.write('DATE,TIME,"Qty,PRODUCTID,ORDER\r\n' + body.getvalue())

# An instrument's export: 23 lines about the run, then values separated by one space.
preamble = "".join([
    "Instrument model: Spectro 200\r\n", "Serial number: 4471-A\r\n", "\r\n",
    "Operator: M. Rossi\r\n", "Method: kinetic read\r\n",
] + [line + "\r\n" for line in [
    "Wavelength: 450 nm", "Read mode: absorbance", "Plate type: 96 well flat bottom",
    "Temperature setpoint: 25.0", "Shaking: none", "Interval: 30 s", "Reads: 30",
    "Bandwidth: 9 nm", "Flashes per read: 25", "Settle time: 100 ms",
    "Blank: column 12", "Lid: on", "Gain: auto", "Export format: text, one space",
]] + [
    "\r\n", "Comment: plate 3 of 5\r\n", "Read started 10:21:00\r\n", "\r\n",
])
assert preamble.count("\r\n") == 23
write("instrument_spaces.txt",
      [["Time", "Abs", "Temp", "Well"]]
      + [["%d" % (i * 30), "%.3f" % random.random(), "%.1f" % (25 + i / 10), "A%d" % (i % 12 + 1)]
         for i in range(30)],
      prefix=preamble, delimiter=" ")

# A report's notes, label and value, before a wider table.
notes = [["Report", "Vendite"], ["Periodo", "gennaio 2026"], ["Filiale", "Milano"],
         ["Autore", "Ufficio, acquisti"], ["Valuta", "EUR"], ["Stato", "definitivo"]]
table = [["codice", "cliente", "data", "importo", "agente", "zona"]]
table += [[str(i), "Cliente %d" % i, "%02d/01/2026" % (i + 1), "%d,%02d" % (i * 13, i),
           "Agente %d" % (i % 3), "Nord"] for i in range(20)]
write("notes_before_table.csv", notes + [[]] + table, delimiter=";")

# A ';' export whose records leave out their empty last value (one in four), amounts with a
# decimal comma in every record.
rows = [["Codice", "Cliente", "Città", "Importo", "Data", "Note"]]
for i in range(40):
    row = [str(i), "Cliente %d" % i, "Roma", "%d,%02d" % (i * 37, i), "%02d/03/2025" % (i % 28 + 1),
           "" if i % 4 == 1 else "nota %d" % i]
    rows.append(row if row[-1] else row[:-1])
write("ragged_last_values.csv", rows, delimiter=";")
