#pragma once

// Files people pick by mistake instead of a CSV export: the spreadsheet itself, or a PDF report.
// Their first bytes tell them apart, so the refusal can say what the file is and what to do.

#include <string>
#include <string_view>

namespace porting {

// What the file whose first bytes are `head` (a few kilobytes are enough) is and what to do
// instead, in Italian, for instance "sembra un file Excel: salvalo come CSV (in Excel: File,
// Salva con nome, CSV) e importa quello"; empty for anything else.
std::string ForeignFileAdvice(std::string_view head);

} // namespace porting
