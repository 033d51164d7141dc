#include "porting/foreign_file.h"

namespace porting {

namespace {

constexpr std::string_view SaveAsCsv = ": salvalo come CSV (File, Salva con nome, formato CSV) e "
                                       "importa quello";

bool Holds(std::string_view head, std::string_view text)
{
    return head.find(text) != std::string_view::npos;
}

} // namespace

std::string ForeignFileAdvice(std::string_view head)
{
    if (head.starts_with("%PDF-"))
        return "sembra un documento PDF: i dati di un PDF non si possono importare, esportali "
               "come CSV dal programma che li ha prodotti";
    // A zip archive: the Office Open XML and OpenDocument files are such archives, and the name
    // of their first part says which they are.
    if (head.starts_with("PK\x03\x04")) {
        if (Holds(head, "opendocument.spreadsheet"))
            return "sembra un foglio di calcolo di LibreOffice o OpenOffice (.ods)"
                + std::string(SaveAsCsv);
        if (Holds(head, "xl/") || Holds(head, "spreadsheetml"))
            return "sembra un file Excel (.xlsx)" + std::string(SaveAsCsv);
        if (Holds(head, "word/") || Holds(head, "opendocument.text"))
            return "sembra un documento di testo (Word o simile), non un file CSV";
        return "sembra un archivio compresso (ZIP): estrai il file CSV che contiene e importa "
               "quello";
    }
    // The compound file of the older Office formats; a workbook names its stream in UTF-16.
    if (head.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        if (Holds(head, std::string_view("W\0o\0r\0d\0D\0o\0c", 14)))
            return "sembra un documento Word (.doc), non un file CSV";
        return "sembra un file Excel (.xls)" + std::string(SaveAsCsv);
    }
    return {};
}

} // namespace porting
