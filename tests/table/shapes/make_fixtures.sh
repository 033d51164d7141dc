#!/usr/bin/env bash
# Makes the files in this folder that the shape tests read as other tools write them, once; they
# are committed. make_kinds.py writes the files that show one kind of shape each. Python's csv module writes one per dialect (excel, excel-tab, unix);
# LibreOffice Calc opens a sheet written as CSV and exports it with ',' and with TAB, as a user's
# "Salva con nome" does (filter options: separator, quote, character set UTF-8, first line).
set -euo pipefail
. "$(dirname "$0")/../../../scripts/lib.sh"
cd "$(dirname "$0")"

python3 - <<'PY'
import csv
rows = [
    ["Ragione sociale", "Città", "Data fattura", "Importo (€)", "Note"],
    ["Rossi & Figli", "Milano", "28/01/2018", "1234,50", "cliente storico"],
    ["D'Amico srl", "Napoli", "03/02/2018", "99,00", ""],
    ["Caffè Città", "Torino", "11/02/2018", "12,00", "sede; magazzino, retro"],
    ["Ötzi GmbH", "Bolzano", "19/02/2018", "7,25", 'nota con "virgolette"'],
    ["Bianchi", "Roma", "01/03/2018", "0,50", "riga\ndue righe"],
    ["Verdi", "Firenze", "02/03/2018", "15,00", "fine"],
]
for name, dialect in [("python_excel.csv", "excel"), ("python_excel_tab.tsv", "excel-tab"),
                      ("python_unix.csv", "unix")]:
    with open(name, "w", newline="", encoding="utf-8") as out:
        csv.writer(out, dialect=dialect).writerows(rows)
# The sheet LibreOffice opens: every value quoted, ';' between them.
with open("sheet_for_calc.csv", "w", newline="", encoding="utf-8") as out:
    csv.writer(out, delimiter=";", quoting=csv.QUOTE_ALL).writerows(rows)
PY
python3 make_kinds.py

ensure_packages libreoffice-calc-nogui
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Filter options: separator (44 ',' or 9 TAB), quote (34 '"'), character set (76 UTF-8), first
# line 1; reading the sheet: ";" (59) separator, every column as text (x/2), so that no value
# is taken for a date or a number and written back otherwise.
for pair in "44:calc_comma.csv" "9:calc_tab.csv"; do
    sep=${pair%%:*}
    name=${pair#*:}
    HOME="$work" soffice --headless --infilter="CSV:59,34,76,1,1/2/2/2/3/2/4/2/5/2" \
        --convert-to "csv:Text - txt - csv (StarCalc):$sep,34,76,1" --outdir "$work" \
        sheet_for_calc.csv >/dev/null
    mv "$work/sheet_for_calc.csv" "$name"
done
rm sheet_for_calc.csv
