/*
 * Applies a detected file shape to a CSV source and puts that shape into words. SetSourceShape
 * samples the file, runs the detection and hands the source the shape with matching column names,
 * while SetUpSourceTable makes the settings that do not depend on the shape. ShapeEvidence turns
 * the same detection result into Italian lines for the user, and ShapeOptions writes the shape as
 * command-line options. The functions keep no state between calls: what they share travels in
 * TShapeDetection and TFileShape.
 */
#include "porting/source_shape.h"

#include "porting/column_names.h"
#include "table/csv_format.h"

namespace porting {

void SetUpSourceTable(TCsvDataSet& source)
{
    source.SetUnnamedColumnPrefix(std::string(NumberedColumnPrefix));
    source.SetAllowDuplicateNames(true);
    source.SetKeepBlanks(true);
    source.SetSkipEmptyLines(true);
}

std::vector<std::string> SourceSchema(const TFileShape& shape, int values)
{
    // Stays empty when the file has a line of names. Otherwise it gets one generated name per
    // value, numbered from 1: 3 values give the names for 1, 2 and 3.
    std::vector<std::string> schema;
    if (!shape.Header)
        for (int k = 1; k <= values; ++k)
            schema.push_back(NumberedColumnName(static_cast<std::size_t>(k)));
    return schema;
}

bool SetSourceShape(TCsvDataSet& source, const std::string& fileName, TTextEncoding encoding,
    const TShapeRequest& request, TShapeDetection& found)
{
    TShapeSample sample;
    // Returns before anything is assigned, so on failure both `found` and the source's shape and
    // schema are as the caller left them.
    if (!ReadShapeSample(fileName, encoding, sample))
        return false;
    found = DetectShape(sample, request);
    source.SetShape(found.Shape);
    // Built from the shape just found, not from the request, so the names follow the header
    // decision and the value count of this detection. It is passed on even when empty.
    source.SetSchema(SourceSchema(found.Shape, found.Values));
    return true;
}

std::string DelimiterName(char delimiter)
{
    // A tab or a blank would not be visible in a message, so they get words. DelimiterFromName
    // reads TAB back, but takes a blank only as the character itself.
    switch (delimiter) {
    case '\t':
        return "TAB";
    case ' ':
        return "spazio";
    default:
        return std::string(1, delimiter);
    }
}

std::string QuoteName(char quote)
{
    return quote == rowferry::table::NoQuote ? "nessuno" : std::string(1, quote);
}

std::optional<char> DelimiterFromName(std::string_view name)
{
    if (name == "tab" || name == "TAB" || name == "\\t")
        return '\t';
    // Quotes and line breaks are refused as delimiters. The size test comes first, so an empty
    // name never reaches name[0], and a character that takes several bytes in UTF-8 is refused as
    // well.
    if (name.size() == 1 && name[0] != '"' && name[0] != '\'' && name[0] != '\n' && name[0] != '\r')
        return name[0];
    return std::nullopt;
}

std::optional<char> QuoteFromName(std::string_view name)
{
    // "nessuno" is what QuoteName gives for NoQuote, so that word reads back to the same value.
    if (name == "none" || name == "nessuno")
        return rowferry::table::NoQuote;
    if (name == "\"" || name == "'")
        return name[0];
    return std::nullopt;
}

namespace {

std::string Shown(std::string_view name)
{
    // The words stand bare and single characters go between guillemets, so ; is shown as «;» and
    // cannot be taken for punctuation of the sentence.
    return name == "TAB" || name == "spazio" || name == "nessuno" ? std::string(name)
                                                                  : "«" + std::string(name) + "»";
}

std::string Count(std::int64_t count, const char* one, const char* many)
{
    // Only 1 takes the singular: 0 gives "0 valori".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

std::vector<std::string> ShapeEvidence(const TShapeDetection& found)
{
    using TFound = TShapeDetection::TDelimiterFound;
    std::vector<std::string> lines;
    const std::string sample = found.WholeFile ? "" : " (su un campione del file)";
    // 5 agreeing lines of 5 give "in tutte le 5 righe", 1 of 1 "nell'unica riga", and 5 of 7 "in 5
    // righe su 7". The test for more than 0 lines keeps an empty sample, where 0 equals 0, out of
    // the first two forms.
    const std::string where = found.Agreeing == found.Lines && found.Lines > 0
        ? (found.Lines == 1 ? "nell'unica riga"
                            : "in tutte le " + std::to_string(found.Lines) + " righe")
        : "in " + std::to_string(found.Agreeing) + " righe su " + std::to_string(found.Lines);
    const std::string values = Count(found.Values, "valore", "valori") + " " + where + sample;
    const std::string delimiter = "separatore " + Shown(DelimiterName(found.Shape.Delimiter));
    switch (found.DelimiterFound) {
    case TFound::Consistent:
        lines.push_back(delimiter + ": " + values);
        break;
    case TFound::Given:
        lines.push_back(delimiter + ": scelto a mano, " + values);
        break;
    // Here and in the tie below, ';' is written out instead of being taken from found.Shape, so
    // the text must agree with the delimiter that DetectShape keeps in these cases.
    case TFound::NoneConsistent:
        lines.push_back("separatore: nessuno divide le righe in un numero costante di valori; "
                        "tenuto "
            + Shown(";") + ", sceglilo tu se non è quello giusto");
        break;
    case TFound::Tie: {
        std::string rivals;
        // Joins the other candidates: a tab and a comma give "TAB e «,»". The line below adds ';'
        // itself, so Rivals is expected to hold only the others.
        for (const char c : found.Rivals)
            rivals += (rivals.empty() ? "" : " e ") + Shown(DelimiterName(c));
        lines.push_back("separatore: " + rivals + " e " + Shown(";")
            + " dividono le righe allo stesso modo; tenuto " + Shown(";") + ", sceglilo tu");
        break;
    }
    }
    // A line number of 0 stands for no such block.
    if (found.OtherBlockLine > 0)
        lines.push_back("dalla riga " + std::to_string(found.OtherBlockLine) + " un blocco di "
            + Count(found.OtherBlockValues, "valore", "valori")
            + " per riga (un'altra tabella?): le sue righe sono segnalate nel controllo");
    const std::string quote = "delimitatore di testo " + Shown(QuoteName(found.Shape.Quote));
    // The order of these tests matters: a choice by hand comes before any evidence, and the two
    // NoQuote cases come before the count of quoted values, which is worded for a real quote
    // character.
    if (found.QuoteGiven)
        lines.push_back(quote + ": scelto a mano");
    else if (found.Shape.Quote == rowferry::table::NoQuote && !found.QuotesInValues)
        lines.push_back(quote + ": nessun valore tra virgolette");
    else if (found.Shape.Quote == rowferry::table::NoQuote)
        lines.push_back(quote + ": le virgolette nel file fanno parte dei valori");
    else if (found.QuotedValues == 0)
        lines.push_back(quote + ": nessun valore tra virgolette");
    else
        lines.push_back(
            quote + ": " + Count(found.QuotedValues, "valore racchiuso", "valori racchiusi"));
    using THeader = TShapeDetection::THeaderFound;
    const std::string names = "la prima riga contiene i nomi delle colonne";
    const std::string record = "la prima riga è un record: colonne da " + NumberedColumnName(1)
        + " a " + NumberedColumnName(static_cast<std::size_t>(found.Values));
    // Given and OneLine can go with either answer, so they look at Shape.Header; the other cases
    // each imply one answer and use its phrase directly.
    switch (found.HeaderFound) {
    case THeader::Given:
        lines.push_back((found.Shape.Header ? names : record) + " (scelto a mano)");
        break;
    case THeader::TextOverData:
        lines.push_back(names + " (testo sopra numeri e date)");
        break;
    case THeader::KindsDiffer:
        lines.push_back(names + " (valori di altro tipo di quelli delle colonne sotto)");
        break;
    case THeader::NamesNotRepeated:
        lines.push_back(names + " (nomi che non tornano tra i valori)");
        break;
    case THeader::DataInFirstLine:
        lines.push_back(record + " (contiene numeri o date)");
        break;
    case THeader::NamesRepeated:
        lines.push_back(record + " (i suoi valori tornano nelle righe sotto)");
        break;
    case THeader::OneLine:
        lines.push_back((found.Shape.Header ? names : record) + " (il file ha una sola riga)");
        break;
    }
    if (found.StrayQuoteInNames)
        lines.push_back("nella riga dei nomi una virgoletta che non si chiude è presa come "
                        "carattere del nome: la riga ha così tanti nomi quanti i valori dei record");
    // RepeatedNames counts the copies beyond the one that is used, hence the 1 added: 2 gives "3
    // volte".
    if (found.RepeatedNames > 0)
        lines.push_back("la riga dei nomi è scritta "
            + std::to_string(found.RepeatedNames + 1)
            + " volte di seguito: le copie sopra l'ultima sono saltate");
    if (found.Shape.SkipLines > 0)
        lines.push_back(std::string(found.SkipGiven ? "scelte a mano: " : "")
            + Count(found.Shape.SkipLines, "riga saltata", "righe saltate")
            + " all'inizio (titoli, note, righe vuote)");
    return lines;
}

std::string ShapeOptions(const TFileShape& shape)
{
    // Single quotes keep a shell from acting on characters such as ';'. A single quote cannot
    // stand between single quotes, so it alone goes between double ones.
    const auto quoted
        = [](std::string text) { return text == "'" ? std::string("\"'\"") : "'" + text + "'"; };
    const std::string delimiter
        = shape.Delimiter == '\t' ? "tab" : quoted(std::string(1, shape.Delimiter));
    const std::string quote
        = shape.Quote == rowferry::table::NoQuote ? "none" : quoted(std::string(1, shape.Quote));
    return "--delimiter " + delimiter + " --quote " + quote + " --skip-lines "
        + std::to_string(shape.SkipLines) + (shape.Header ? " --header" : " --no-header");
}

} // namespace porting
