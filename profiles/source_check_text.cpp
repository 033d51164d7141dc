/*
 * Turns the results of encoding detection and of the record check into Italian sentences. The
 * functions read the structures they are given and return text, changing nothing in them.
 * CheckReport puts a summary first, then the findings that occurred, then a line for each column.
 * The number, line list and encoding name helpers are shared, so a report and a refusal word them
 * alike.
 */
#include "profiles/source_check_text.h"

#include "profiles/text.h"

namespace {

QString Number(std::int64_t value)
{
    // Thousands with a dot, as an Italian reader writes them.
    QString digits = QString::number(value);
    // Works from the right, so a dot already inserted never shifts the places still to come:
    // 1234567 becomes 1234.567, then 1.234.567. For a negative number the loop stops at 1, which
    // keeps -123 from becoming -.123.
    for (int at = digits.size() - 3; at > (value < 0 ? 1 : 0); at -= 3)
        digits.insert(at, QLatin1Char('.'));
    return digits;
}

// "riga 7" or "righe 3, 9, 12 …"
QString LinesText(const TSourceCheck::TLines& lines)
{
    QStringList numbers;
    for (const std::int64_t line : lines.First)
        numbers << Number(line);
    QString text = (lines.First.size() == 1 ? QStringLiteral("riga ") : QStringLiteral("righe "))
        + numbers.join(QStringLiteral(", "));
    // First may hold fewer lines than Count tells of: with 3, 9 and 12 listed and a count of 5,
    // the ellipsis shows that there are more.
    if (lines.Count > static_cast<std::int64_t>(lines.First.size()))
        text += QStringLiteral(" …");
    return text;
}

// "what: count (lines)" when there is any.
void AddFinding(QStringList& report, const QString& what, const TSourceCheck::TLines& lines,
    const QString& after = {})
{
    if (lines.Count == 0)
        return;
    // All the values go into one arg call, which fills the places in a single pass; a percent sign
    // and digit inside a value is then left as it is. Two blank records at 3 and 9 give "Record
    // vuoti: 2 (righe 3, 9)."
    report
        << QStringLiteral("%1: %2 (%3)%4.").arg(what, Number(lines.Count), LinesText(lines), after);
}

} // namespace

const std::vector<TTextEncoding>& OfferedEncodings()
{
    // Built once and kept until the program ends, so callers may hold on to the reference. Detect
    // is not in the list.
    static const std::vector<TTextEncoding> encodings { TTextEncoding::Utf8,
        TTextEncoding::Windows1252, TTextEncoding::Iso8859_1, TTextEncoding::Iso8859_15,
        TTextEncoding::Utf16LE, TTextEncoding::Utf16BE };
    return encodings;
}

QString EncodingCaption(TTextEncoding encoding)
{
    return FromBytes(EncodingName(encoding));
}

QString EncodingEvidence(const TEncodingDetection& found, bool detected)
{
    // For an encoding chosen by hand, what detection found is not looked at.
    if (!detected)
        return QStringLiteral("scelta a mano");
    switch (found.Encoding) {
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE:
        if (!found.ByteOrderMark)
            return QStringLiteral("rilevata: senza segno UTF-16, ma con un byte zero ogni due "
                                  "nelle prime righe");
        return QStringLiteral("rilevata: il file inizia con il segno UTF-16");
    case TTextEncoding::Utf8:
        // Must come before the plain test of the mark below, which would also match and leave the
        // invalid line unmentioned.
        if (found.ByteOrderMark && found.InvalidLines > 0)
            return QStringLiteral("rilevata: segno UTF-8 all'inizio, ma la riga %1 non è UTF-8")
                .arg(Number(found.FirstInvalidLine));
        if (found.ByteOrderMark)
            return QStringLiteral("rilevata: il file inizia con il segno UTF-8");
        return QStringLiteral("rilevata: tutto il file è UTF-8 valido");
    // Every other encoding is explained by the first line that failed as UTF-8, so
    // FirstInvalidLine has to be set when one of them was detected.
    default:
        return QStringLiteral("rilevata: la riga %1 non è UTF-8")
            .arg(Number(found.FirstInvalidLine));
    }
}

QString NotTextMessage(const TSourceCheck& check, const QString& file)
{
    if (!check.NotText())
        return {};
    // Control bytes are named as the reason when more than half of the sampled records have them:
    // 51 of 100 do, 50 do not, and then the invalid bytes and their lines are named. Doubling the
    // count avoids the rounding of a halved odd number.
    const bool control = check.ControlBytes.Count * 2 > check.Sampled;
    const TSourceCheck::TLines& lines = control ? check.ControlBytes : check.InvalidBytes;
    return QStringLiteral("Il file \"%1\" non sembra un file di testo nella codifica %2: la maggior "
                          "parte dei record contiene %3 (%4). Scegli la codifica giusta o il file "
                          "CSV da importare. Nessun dato è stato inviato.")
        .arg(file, EncodingCaption(check.Encoding.Encoding),
            control ? QStringLiteral("byte di controllo")
                    : QStringLiteral("byte non validi in questa codifica"),
            LinesText(lines));
}

QStringList CheckReport(const TSourceCheck& check)
{
    QStringList report;
    const auto columns = static_cast<std::int64_t>(check.Columns.size());
    // This line is present even when nothing was found, so the report is never empty.
    report << QStringLiteral("%1 record, %2 %3, codifica %4.")
                  .arg(Number(check.Records), Number(columns),
                      columns == 1 ? QStringLiteral("colonna") : QStringLiteral("colonne"),
                      EncodingCaption(check.Encoding.Encoding));
    AddFinding(report, QStringLiteral("Righe vuote saltate"), check.EmptyLines);
    AddFinding(report, QStringLiteral("Record vuoti"), check.Blank);
    AddFinding(report, QStringLiteral("Record con più valori delle colonne"), check.MoreValues,
        QStringLiteral(": i valori in più non saranno importati"));
    AddFinding(report, QStringLiteral("Record con meno valori delle colonne"), check.FewerValues,
        QStringLiteral(": i mancanti saranno vuoti"));
    AddFinding(report,
        QStringLiteral("Record con byte non validi in %1")
            .arg(EncodingCaption(check.Encoding.Encoding)),
        check.InvalidBytes, QStringLiteral(": l'importazione li rifiuterà"));
    AddFinding(report, QStringLiteral("Record su più righe"), check.MultiLine);
    AddFinding(report, QStringLiteral("Virgolette aperte e mai chiuse"), check.StrayQuotes,
        QStringLiteral(": il valore finisce a fine riga"));
    AddFinding(report, QStringLiteral("Record con valori che iniziano o finiscono con spazi"),
        check.EdgeBlanks,
        check.BlanksKept ? QStringLiteral(": arrivano con i loro spazi")
                         : QStringLiteral(": gli spazi saranno tolti"));
    // A full line reads: Colonna "city": valore più lungo 40 byte (riga 12), la colonna ne tiene
    // 30, valori da troncare: 3.
    for (const TSourceCheck::TColumn& column : check.Columns) {
        QString line
            = QStringLiteral("Colonna \"%1\": valore più lungo %2 byte")
                  .arg(FromBytes(column.Name), Number(static_cast<std::int64_t>(column.Longest)));
        // Line numbers here count from 1; a LongestLine of 0 leaves the place out.
        if (column.LongestLine > 0)
            line += QStringLiteral(" (riga %1)").arg(Number(column.LongestLine));
        // The room the column gives its values, in the grid and in a new table.
        line += QStringLiteral(", la colonna ne tiene %1").arg(Number(column.Size));
        if (column.Cut > 0)
            line += QStringLiteral(", valori da troncare: %1").arg(Number(column.Cut));
        // What the values are written as, when they are more than plain text.
        const TValueFormat& format = column.Format;
        // Plain text still gets its format described when it has leading zeros or when some values
        // are of another kind.
        if (format.Kind != TValueKind::Text || format.LeadingZeros
            || format.ExceptKind != TValueKind::Text)
            line += QStringLiteral("; ") + FromBytes(FormatWords(format));
        // The full stop comes last because each clause before it may be missing.
        report << line + QLatin1Char('.');
    }
    return report;
}
