#include "cli/import_command.h"

#include "db/db_connection.h"
#include "porting/destination_check.h"
#include "porting/foreign_file.h"
#include "porting/import_engine.h"
#include "porting/name_check.h"
#include "porting/porting.h"
#include "porting/source_shape.h"
#include "porting/value_conversion.h"
#include "profiles/password_codec.h"
#include "profiles/profile_location.h"
#include "profiles/settings.h"
#include "profiles/source_check_text.h"
#include "profiles/text.h"
#include "table/csv_dataset.h"
#include "table/text_encoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

constexpr const char* Usage
    = "Uso: rowferry import --profile NOME --file PERCORSO --table NOME [opzioni]\n"
      "\n"
      "Copia i record di un file CSV nella tabella, con il profilo di connessione NOME di\n"
      "servers.csv. La forma del file (separatore, virgolette, riga dei nomi, righe da saltare)\n"
      "è riconosciuta dal contenuto e scritta nella prima riga dell'uscita, come opzioni da\n"
      "ripetere per fissarla.\n"
      "\n"
      "  --profile NOME        il profilo (colonna descr di servers.csv)\n"
      "  --file PERCORSO       il file da importare\n"
      "  --table NOME          la tabella di destinazione\n"
      "  --create              crea la tabella se non esiste\n"
      "  --empty               svuota la tabella prima di copiare i record\n"
      "  --skip-rejects        salta i record rifiutati dal server e li salva in\n"
      "                        <file>.scartati.csv, con i motivi in <file>.scartati.log\n"
      "  --bulk                caricamento rapido: la creazione, lo svuotamento e tutti i\n"
      "                        record in una sola transazione, tutto o niente (non insieme\n"
      "                        a --skip-rejects)\n"
      "  --from-record K       riprende dal record K (senza creare né svuotare la tabella)\n"
      "  --timeout SECONDI     attesa massima della connessione e di ogni istruzione\n"
      "                        (predefinito 60, 0 = nessuna)\n"
      "  --encoding NOME       la codifica del file: UTF-8, Windows-1252, ISO-8859-1,\n"
      "                        ISO-8859-15, UTF-16LE, UTF-16BE (predefinito: riconosciuta\n"
      "                        dal contenuto, come nella finestra)\n"
      "  --delimiter C         il separatore dei valori: un carattere, o tab\n"
      "  --quote C             il delimitatore di testo: \" o ', o none (nessuno)\n"
      "  --no-header           la prima riga è un record (colonne colonna_1, colonna_2 ...)\n"
      "  --header              la prima riga contiene i nomi delle colonne\n"
      "  --skip-lines N        righe da saltare all'inizio (titoli, note) prima dei nomi\n"
      "  --trim                toglie gli spazi all'inizio e alla fine dei valori (senza,\n"
      "                        ogni valore arriva byte per byte come nel file)\n"
      "  --strict              non importa niente se il controllo del file trova record\n"
      "                        vuoti, con valori in più o in meno, byte non validi,\n"
      "                        virgolette non chiuse o valori da troncare, o valori che\n"
      "                        non possono entrare nelle colonne della tabella esistente\n"
      "  --round               arrotonda i numeri con più decimali di quanti la colonna ne\n"
      "                        conserva (altrimenti non entrano: il record è rifiutato)\n"
      "  --types               con --create: colonne di numeri e date dei tipi riconosciuti\n"
      "  --column FILE=TABELLA la colonna del file FILE va nella colonna TABELLA\n"
      "  --skip-column NOME    la colonna del file NOME non viene importata\n"
      "  --dates dmy|mdy|ymd   le date del file sono giorno/mese/anno, mese/giorno/anno o\n"
      "                        anno-mese-giorno (predefinito: riconosciuto dai valori)\n"
      "  --numbers it|intl     i numeri del file sono scritti 1.234,56 (it) o 1,234.56 (intl)\n"
      "                        (predefinito: riconosciuto dai valori)\n"
      "  --two-digit-years     legge come date anche quelle con l'anno a due cifre\n"
      "                        (05/12/26; 00-29: 2000-2029, 30-99: 1930-1999)\n"
      "  --help                mostra questo aiuto\n"
      "\n"
      "Prima del primo record stampa il controllo del file (come la pagina 2 della finestra).\n"
      "--from-record 1 è un import intero: crea e svuota la tabella se richiesto.\n"
      "\n"
      "Uscita: 0 tutti i record sono nella tabella; 1 import interrotto (il messaggio dice\n"
      "come riprendere); 2 errore nel comando o nei dati, niente inviato; 3 import\n"
      "completato con record scartati (--skip-rejects); 4 esito incerto (la connessione\n"
      "si è interrotta prima che il server confermasse dei record: il messaggio dice come\n"
      "saperlo e come riprendere); 130 interrotto con Ctrl+C, 143 con SIGTERM, 129 con\n"
      "SIGHUP (dopo i record già inviati).\n";

// A mistake in the command or in what it names: the message, then exit code 2.
struct TUsageError {
    std::string Message;
    bool WithUsage = false; // an option the command does not know: the usage follows
};

std::string Bytes(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), std::size_t(utf8.size()));
}

// A message as the terminal may show it: control bytes from a file's contents written as \xNN,
// never sent to the terminal as they are.
std::string Printable(std::string_view message)
{
    std::string text;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text;
}

struct TCommand {
    std::string Profile, File, Table;
    bool Create = false, Empty = false, SkipRejects = false, Bulk = false, Help = false,
         Strict = false, Round = false;
    long long FromRecord = 1;
    int Timeout = 60;
    TTextEncoding Encoding = TTextEncoding::Detect;
    TShapeRequest Shape; // what is not given is found from the file
    bool Types = false;
    std::vector<std::pair<std::string, std::string>> Pairs; // --column FILE=TABLE
    std::vector<std::string> Skipped; // --skip-column
    std::optional<TDateOrder> Dates;
    bool TwoDigitYears = false;
    bool Trim = false;
    std::optional<TNumberStyle> Numbers;
    QStringList Arguments; // as given, for the command that goes on
};

long long Number(const QString& option, const QString& text, long long min)
{
    bool ok = false;
    const long long value = text.toLongLong(&ok);
    if (!ok || value < min)
        throw TUsageError { "Valore non valido per " + Bytes(option) + ": \"" + Bytes(text)
            + "\"" };
    return value;
}

// --column, --skip-column, --dates, --numbers.
void ParseColumnOption(TCommand& command, const QString& option, const std::string& value)
{
    const auto invalid = [&] {
        return TUsageError { "Valore non valido per " + Bytes(option) + ": \"" + value + "\"" };
    };
    if (option == QLatin1String("--column")) {
        const std::size_t equals = value.find('=');
        if (equals == std::string::npos || equals == 0)
            throw invalid();
        // The name goes into the statements as it is: a plain name, or a stored name in quotes.
        const std::string name = value.substr(equals + 1);
        if (!porting::IsColumnName(name))
            throw TUsageError { "Il nome di colonna \"" + name
                + "\" di --column non è valido: sono ammessi lettere, cifre, _, $ e #, e il primo "
                  "carattere deve essere una lettera o _; un nome con altri caratteri o con "
                  "maiuscole da rispettare va tra virgolette doppie (\"Ragione sociale\")." };
        command.Pairs.emplace_back(value.substr(0, equals), name);
    } else if (option == QLatin1String("--skip-column")) {
        command.Skipped.push_back(value);
    } else if (option == QLatin1String("--dates")) {
        static const std::map<std::string, TDateOrder> orders
            = { { "dmy", TDateOrder::DayMonthYear }, { "mdy", TDateOrder::MonthDayYear },
                  { "ymd", TDateOrder::YearMonthDay } };
        const auto found = orders.find(value);
        if (found == orders.end())
            throw invalid();
        command.Dates = found->second;
    } else if (value == "it" || value == "intl") {
        command.Numbers = value == "it" ? TNumberStyle::Italian : TNumberStyle::International;
    } else {
        throw invalid();
    }
}

// The destination's columns: the proposed names, the formats the check found in the file (or
// those pinned), the types found with --types, then --column and --skip-column.
std::vector<porting::ImportColumn> CommandColumns(const TCommand& command,
    const TCsvDataSet& source, const TSourceCheck& check, porting::Dialect dialect)
{
    std::vector<porting::ImportColumn> columns = porting::ProposedColumns(source, dialect);
    std::vector<TValueFormat> formats;
    for (const TSourceCheck::TColumn& column : check.Columns) {
        formats.push_back(column.Values.Format(
            command.Numbers.value_or(check.Numbers), command.Dates, command.TwoDigitYears));
    }
    porting::ApplyFormats(columns, formats, command.Types, dialect);
    const std::vector<std::string> fileNames = porting::ColumnNames(source);
    // A file column by its name in the file or the name proposed for it.
    const auto find = [&](const std::string& name) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const std::size_t field = static_cast<std::size_t>(columns[i].Field);
            if (fileNames[field] == name || columns[i].Name == name)
                return i;
        }
        throw TUsageError { "Il file non ha la colonna \"" + name + "\"." };
    };
    for (const auto& [file, table] : command.Pairs)
        columns[find(file)].Name = table;
    for (const std::string& name : command.Skipped)
        columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(find(name)));
    if (columns.empty())
        throw TUsageError { "Nessuna colonna del file da importare." };
    return columns;
}

TCommand Parse(const QStringList& arguments)
{
    TCommand command;
    command.Arguments = arguments.mid(2);
    const std::map<QString, std::string*> texts
        = { { QStringLiteral("--profile"), &command.Profile },
              { QStringLiteral("--file"), &command.File },
              { QStringLiteral("--table"), &command.Table } };
    const std::map<QString, bool*> flags = { { QStringLiteral("--create"), &command.Create },
        { QStringLiteral("--empty"), &command.Empty },
        { QStringLiteral("--skip-rejects"), &command.SkipRejects },
        { QStringLiteral("--bulk"), &command.Bulk }, { QStringLiteral("--help"), &command.Help },
        { QStringLiteral("--strict"), &command.Strict },
        { QStringLiteral("--round"), &command.Round },
        { QStringLiteral("--types"), &command.Types },
        { QStringLiteral("--two-digit-years"), &command.TwoDigitYears },
        { QStringLiteral("--trim"), &command.Trim } };
    const QStringList columnOptions = { QStringLiteral("--column"), QStringLiteral("--skip-column"),
        QStringLiteral("--dates"), QStringLiteral("--numbers") };
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        QString option = arguments[i];
        std::optional<QString> value;
        if (const qsizetype equals = option.indexOf(QLatin1Char('=')); equals > 0) {
            value = option.mid(equals + 1);
            option.truncate(equals);
        }
        if (const auto flag = flags.find(option); flag != flags.end() && !value) {
            *flag->second = true;
            continue;
        }
        if ((option == QLatin1String("--header") || option == QLatin1String("--no-header"))
            && !value) {
            command.Shape.Header = option == QLatin1String("--header");
            continue;
        }
        const bool takesValue = texts.count(option) || option == QLatin1String("--from-record")
            || option == QLatin1String("--timeout") || option == QLatin1String("--encoding")
            || option == QLatin1String("--delimiter") || option == QLatin1String("--quote")
            || option == QLatin1String("--skip-lines") || columnOptions.contains(option);
        if (!takesValue)
            throw TUsageError { "Opzione sconosciuta: " + Bytes(arguments[i]), true };
        if (!value) {
            if (i + 1 >= arguments.size())
                throw TUsageError { "Manca il valore di " + Bytes(option) };
            value = arguments[++i];
        }
        if (const auto text = texts.find(option); text != texts.end())
            *text->second = Bytes(*value);
        else if (option == QLatin1String("--from-record"))
            command.FromRecord = Number(option, *value, 1);
        else if (columnOptions.contains(option))
            ParseColumnOption(command, option, Bytes(*value));
        else if (option == QLatin1String("--encoding")) {
            const std::optional<TTextEncoding> encoding = EncodingFromName(Bytes(*value));
            if (!encoding)
                throw TUsageError { "Codifica sconosciuta: \"" + Bytes(*value) + "\"" };
            command.Encoding = *encoding;
        } else if (option == QLatin1String("--delimiter") || option == QLatin1String("--quote")) {
            const bool delimiter = option == QLatin1String("--delimiter");
            const std::optional<char> found = delimiter ? porting::DelimiterFromName(Bytes(*value))
                                                        : porting::QuoteFromName(Bytes(*value));
            if (!found)
                throw TUsageError { "Valore non valido per " + Bytes(option) + ": \""
                    + Bytes(*value) + "\" (" + (delimiter ? "un carattere, o tab" : "\", ' o none")
                    + ")" };
            (delimiter ? command.Shape.Delimiter : command.Shape.Quote) = *found;
        } else if (option == QLatin1String("--skip-lines")) {
            command.Shape.SkipLines = int(std::min<long long>(Number(option, *value, 0), 1 << 30));
        } else
            command.Timeout = int(Number(option, *value, 0));
    }
    if (command.Help)
        return command;
    for (const auto& [option, text] : texts) {
        if (text->empty())
            throw TUsageError { "Manca l'opzione " + Bytes(option)
                + " (vedi rowferry import "
                  "--help)" };
    }
    if (QString::fromStdString(command.Table).trimmed().isEmpty())
        throw TUsageError { "Non hai specificato il nome della tabella di destinazione." };
    try {
        porting::CheckDestinationName(command.Table);
    } catch (const porting::InvalidTableName& e) {
        throw TUsageError { e.what() };
    }
    // A bulk load is all or nothing: no record can be set aside while the rest stays.
    if (command.Bulk && command.SkipRejects)
        throw TUsageError { "--bulk e --skip-rejects non si possono usare insieme." };
    return command;
}

// The command line to type to go on from a record: this one with --from-record replaced.
std::string ResumeCommand(const TCommand& command, long long record)
{
    QStringList kept;
    for (qsizetype i = 0; i < command.Arguments.size(); ++i) {
        const QString& argument = command.Arguments[i];
        if (argument == QLatin1String("--from-record")) {
            ++i;
            continue;
        }
        if (argument.startsWith(QLatin1String("--from-record=")))
            continue;
        kept << argument;
    }
    kept << QStringLiteral("--from-record") << QString::number(record);
    std::string line = "rowferry import";
    for (const QString& argument : kept) {
        const std::string text = Bytes(argument);
        const bool plain = !text.empty()
            && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789-_.,/=:+@%")
                == std::string::npos;
        line += ' ';
        if (plain) {
            line += text;
            continue;
        }
        line += '\'';
        for (char c : text)
            line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += '\'';
    }
    return line;
}

// The signal that asked the run to stop (Ctrl+C, SIGTERM from a service manager or `timeout`,
// SIGHUP from a closed terminal), 0 for none; the run stops after the records in flight.
std::atomic<int> gInterrupted { 0 };

extern "C" void OnInterrupt(int number)
{
    gInterrupted = number;
}

// The signals that stop a run as Ctrl+C does.
const std::vector<int>& StopSignals()
{
    static const std::vector<int> stops = {
        SIGINT, SIGTERM,
#ifdef SIGHUP
        SIGHUP,
#endif
    };
    return stops;
}

// The exit code of a run stopped by a signal: 128 and its number, as a shell says it.
int InterruptedExitCode()
{
    const int number = gInterrupted;
    return 128 + (number != 0 ? number : SIGINT);
}

// Progress on stderr: a bar redrawn about five times a second on a terminal, otherwise a plain
// line at every tenth of the run.
class TConsoleProgress : public porting::ImportSink {
public:
    TConsoleProgress()
        : FTerminal(isatty(fileno(stderr)) != 0)
    {
    }

    bool Progress(const porting::ImportProgress& progress) override
    {
        if (FTerminal) {
            const auto now = std::chrono::steady_clock::now();
            if (now - FLast >= std::chrono::milliseconds(200)
                || progress.Position == progress.Total) {
                FLast = now;
                Draw(progress);
            }
        } else if (progress.Total > 0) {
            const long long tenth = progress.Position * 10 / progress.Total;
            if (tenth > FTenth) {
                FTenth = tenth;
                std::fprintf(stderr, "%s (%s)\n",
                    porting::StatusText(progress.Stored, progress.Total).c_str(),
                    porting::RateText(progress).c_str());
            }
        }
        return gInterrupted == 0;
    }

    void Columns(const std::vector<porting::ImportColumn>& columns) override
    {
        std::string text = "Colonne (tabella <- file):\n";
        for (const std::string& line : porting::ColumnLines(columns, FFileNames))
            text += "  " + Printable(line) + "\n";
        if (!FLongText.empty())
            text += Printable(FLongText) + "\n";
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    std::vector<std::string> FFileNames;
    std::string FLongText; // the new table's columns without a length limit

    // Leaves the bar's line before other output.
    void End()
    {
        if (FTerminal && FDrawn)
            std::fputc('\n', stderr);
        FDrawn = false;
    }

private:
    void Draw(const porting::ImportProgress& progress)
    {
        constexpr int Width = 30;
        const int filled
            = progress.Total > 0 ? int(progress.Position * Width / progress.Total) : Width;
        std::string bar(std::size_t(filled), '#');
        bar.resize(Width, '.');
        const int percent
            = progress.Total > 0 ? int(progress.Position * 100 / progress.Total) : 100;
        std::fprintf(stderr, "\r[%s] %3d%% %lld/%lld  %s\x1b[K", bar.c_str(), percent,
            progress.Position, progress.Total, porting::RateText(progress).c_str());
        std::fflush(stderr);
        FDrawn = true;
    }

    bool FTerminal;
    bool FDrawn = false;
    long long FTenth = 0;
    std::chrono::steady_clock::time_point FLast {};
};

// Applies the profile called `name` to the connection.
void ApplyProfile(const QString& exeDir, const std::string& name, TDbConnection& connection)
{
    TCsvDataSet profiles;
    profiles.SetDelimiter(',');
    profiles.SetFirstLineAsSchema(true);
    profiles.SetFileMustExist(true);
    profiles.SetReadOnly(true); // the command never rewrites the profile file
    profiles.SetColumnCodec("pass", TPasswordCodec::ForCurrentUser());
    const QString path = FindProfileFile(exeDir);
    if (!QFileInfo::exists(path))
        throw TUsageError { "Il file dei profili \"" + Bytes(path)
            + "\" non esiste ancora: crea il profilo nella finestra del programma." };
    profiles.SetFileName(FileNameBytes(path));
    profiles.Open();
    std::string known;
    for (profiles.First(); !profiles.Eof(); profiles.Next()) {
        const std::string descr = profiles.FieldByName("descr").AsString();
        if (descr != name) {
            known += (known.empty() ? "" : ", ") + porting::Quoted(descr);
            continue;
        }
        porting::ApplyProfile(profiles, connection);
        if (TPasswordCodec::IsSealed(connection.Password()))
            throw TUsageError { "La password salvata del profilo " + porting::Quoted(name)
                + " è protetta con la chiave di un altro utente e qui non si può leggere: "
                  "scrivila di nuovo nella finestra del programma." };
        return;
    }
    throw TUsageError { "Il profilo " + porting::Quoted(name) + " non è in " + Bytes(path)
        + " (profili: " + known + ")." };
}

// What keeps the file from being read, said before the table tries: a missing file, a
// folder, a file this user may not read, and bytes that are no text (a program, an archive).
void CheckSourceFile(const TCommand& command)
{
    const QString path = QString::fromStdString(command.File);
    const QFileInfo info(path);
    const std::string name = "\"" + command.File + "\"";
    if (!info.exists())
        throw TUsageError { "Il file " + name + " non esiste: controlla il percorso." };
    if (info.isDir())
        throw TUsageError { name + " è una cartella: indica il file CSV da importare." };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw TUsageError { "Il file " + name
            + " non si può leggere: mancano i permessi di lettura." };
    const QByteArray head = file.read(64 * 1024);
    const std::string_view bytes(head.constData(), std::size_t(head.size()));
    if (const std::string advice = porting::ForeignFileAdvice(bytes); !advice.empty())
        throw TUsageError { "Il file " + name + " non è un file CSV: " + advice + "." };
    const bool utf16 = command.Encoding == TTextEncoding::Utf16LE
        || command.Encoding == TTextEncoding::Utf16BE || bytes.starts_with("\xFF\xFE")
        || bytes.starts_with("\xFE\xFF") || Utf16WithoutMark(bytes);
    if (!utf16 && bytes.find('\0') != std::string_view::npos)
        throw TUsageError { "Il file " + name
            + " non è un file di testo (contiene byte zero): indica il file CSV da importare "
              "(se è testo UTF-16, dillo con --encoding UTF-16LE o UTF-16BE)." };
}

// Opens the source as the window reads it, in the shape given or found, which is printed first.
void OpenSource(TCsvDataSet& source, const TCommand& command)
{
    source.SetDelimiter(';');
    source.SetFirstLineAsSchema(true);
    source.SetFileMustExist(true);
    source.SetReadOnly(true);
    source.SetQuotedLineBreaks(true); // as the window reads a source
    source.SetEncoding(command.Encoding);
    source.SetFileName(FileNameBytes(QString::fromStdString(command.File)));
    porting::SetUpSourceTable(source);
    source.SetKeepBlanks(!command.Trim);
    // The shape first, on the first line, so that a job can pin it: the rest tells its evidence.
    TShapeDetection shape;
    if (porting::SetSourceShape(
            source, source.FileName(), command.Encoding, command.Shape, shape)) {
        std::printf(
            "Forma del file: %s\n", Printable(porting::ShapeOptions(shape.Shape)).c_str());
        for (const std::string& line : porting::ShapeEvidence(shape))
            std::printf("  %s\n", Printable(line).c_str());
        std::fflush(stdout);
    }
    source.Open();
}

// The check of the records as page 2 shows it, on stderr; with --strict a finding that
// changes what arrives stops the command before anything is sent.
void ReportSourceCheck(const TSourceCheck& check, const TCommand& command)
{
    std::fprintf(stderr, "Controllo del file:\n");
    for (const QString& line : CheckReport(check))
        std::fprintf(stderr, "  %s\n", Printable(Bytes(line)).c_str());
    if (const QString notText = NotTextMessage(check, QString::fromStdString(command.File));
        !notText.isEmpty())
        throw TUsageError { Bytes(notText) };
    bool cut = false;
    for (const TSourceCheck::TColumn& column : check.Columns)
        cut = cut || column.Cut > 0;
    const bool problems = check.Blank.Count > 0 || check.MoreValues.Count > 0
        || check.FewerValues.Count > 0 || check.InvalidBytes.Count > 0
        || check.StrayQuotes.Count > 0 || cut;
    if (command.Strict && problems)
        throw TUsageError { "Il controllo del file ha trovato dei problemi (vedi sopra) e con "
                            "--strict l'import non parte. Nessun dato è stato inviato." };
}

// A run that did not complete: why, and the command that goes on; the exit code.
int ReportFailure(const porting::ImportResult& result, const TCommand& command)
{
    const porting::ImportProgress& counts = result.Counts;
    std::string hint = result.NextRecord <= counts.Total
        ? "Per riprendere dal record " + std::to_string(result.NextRecord) + ":\n  "
            + ResumeCommand(command, result.NextRecord)
        : std::string();
    if (result.RecordFateUnknown) {
        // No bare command: run it on the wrong guess and records are stored twice, or lost.
        const long long first = result.FailedRecord;
        const long long after = result.FateUnknownLast + 1;
        const std::string range = result.FateUnknownLast > first
            ? "i record da " + std::to_string(first) + " a " + std::to_string(result.FateUnknownLast)
                + " sono"
            : "il record " + std::to_string(first) + " è";
        hint = "Esito incerto: prima di riprendere, guarda se " + range + " nella tabella.";
        if (!result.FateQuery.empty())
            hint += "\nQuesta query conta le righe uguali al record " + std::to_string(first)
                + " come è stato inviato:\n  " + result.FateQuery + ";";
        hint += "\nSe non c'è (la query risponde 0), riprendi dal record " + std::to_string(first)
            + ":\n  " + ResumeCommand(command, first);
        hint += after <= counts.Total
            ? "\nSe c'è, riprendi dal record " + std::to_string(after) + ":\n  "
                + ResumeCommand(command, after)
            : "\nSe c'è, l'import è completo: non c'è altro da riprendere.";
    }
    std::fprintf(stderr, "%s\n%s\n",
        Printable(porting::FailureText(result, command.Table, hint)).c_str(),
        porting::InterruptedText(counts.Stored, counts.Total).c_str());
    if (result.RecordFateUnknown)
        return 4;
    return result.Outcome == porting::ImportOutcome::Cancelled ? InterruptedExitCode() : 1;
}

// Into a table that exists: every value tried against its column before anything is sent,
// what cannot go in said on stderr; with --strict the command stops there. A table the import's
// columns do not fit, or a server that cannot be asked, is left to the run, which says why.
void ReportValueProblems(TDbConnection& connection, TCsvDataSet& source, const TCommand& command,
    const porting::ImportOptions& options, porting::Dialect dialect)
{
    porting::TableFit fit;
    try {
        fit = porting::FitToExistingTable(connection, command.Table, options.Columns);
    } catch (const EDatabaseError&) {
        if (!connection.Connected())
            throw; // the server could not be reached: the run's failure, said once
        return;
    }
    if (!fit.MissingSchema.empty())
        throw TUsageError { fit.MissingSchema };
    if (fit.Table.empty() || !fit.Problems.empty())
        return;
    const std::vector<std::string> problems
        = porting::ValueProblems(source, fit.Columns, fit.Table, dialect, command.FromRecord);
    if (problems.empty())
        return;
    std::fprintf(stderr, "Valori che non possono entrare così nella tabella %s:\n",
        Printable(porting::Quoted(command.Table)).c_str());
    for (const std::string& line : problems)
        std::fprintf(stderr, "  %s\n", Printable(line).c_str());
    if (command.Strict)
        throw TUsageError { "Alcuni valori non possono entrare nella tabella (vedi sopra) e con "
                            "--strict l'import non parte. Nessun dato è stato inviato." };
}

int Import(const TCommand& command, const QString& exeDir)
{
    TDbConnection connection;
    // The limit covers connecting too: a host that accepts and never answers.
    connection.SetConnectTimeout(command.Timeout);
    connection.SetStatementTimeout(command.Timeout);
    ApplyProfile(exeDir, command.Profile, connection);

    CheckSourceFile(command);
    TCsvDataSet source;
    OpenSource(source, command);
    // A file holding only its line of names describes a table with no record: it goes on.
    if (source.RecordCount() == 0 && source.HeaderFileLine() == 0)
        throw TUsageError { "Il file da importare è vuoto." };
    if (command.FromRecord > std::max(1, source.RecordCount()))
        throw TUsageError { "--from-record " + std::to_string(command.FromRecord)
            + " è oltre la fine del file, che ha " + std::to_string(source.RecordCount())
            + " record." };
    const TSourceCheck check = source.CheckRecords();
    ReportSourceCheck(check, command);
    const porting::Dialect dialect = porting::DialectOf(connection.Protocol());

    porting::ImportOptions options;
    options.Table = command.Table;
    options.Create = command.Create;
    options.Columns = CommandColumns(command, source, check, dialect);
    for (porting::ImportColumn& column : options.Columns)
        column.Round = command.Round;
    // What the server would cut, refuse or mix up, said before connecting.
    const std::vector<std::string> nameProblems = porting::NameProblems(
        dialect, command.Table, options.Columns, porting::ColumnNames(source), command.Create);
    if (!nameProblems.empty()) {
        std::string text;
        for (const std::string& problem : nameProblems)
            text += (text.empty() ? "" : "\n") + problem;
        throw TUsageError { text };
    }
    if (command.Create)
        options.Definition = porting::TableDefinition(
            dialect, command.Table, porting::DefinitionColumns(source, options.Columns));
    options.Empty = command.Empty;
    if (command.Bulk)
        options.Mode = porting::ImportMode::Bulk;
    options.FirstRecord = command.FromRecord;
    options.StoredBefore = std::min<long long>(command.FromRecord - 1, source.RecordCount());
    if (command.SkipRejects)
        std::tie(options.RejectFile, options.RejectLog)
            = porting::RejectFilesFor(source.FileName());

    try {
        ReportValueProblems(connection, source, command, options, dialect);
    } catch (const EDatabaseError& e) {
        porting::ImportResult unreached;
        unreached.Outcome = porting::ImportOutcome::Failed;
        unreached.Step = porting::ImportStep::Connect;
        unreached.Message = e.what();
        unreached.ConnectionLost = true;
        unreached.NextRecord = options.FirstRecord;
        unreached.Counts.Total = source.RecordCount();
        unreached.Counts.FirstRecord = options.FirstRecord;
        unreached.Counts.Position = options.FirstRecord - 1;
        unreached.Counts.Stored = options.StoredBefore;
        return ReportFailure(unreached, command);
    }

    TConsoleProgress progress;
    progress.FFileNames = porting::ColumnNames(source);
    if (command.Create)
        progress.FLongText = porting::LongTextLine(
            dialect, porting::DefinitionColumns(source, options.Columns));
    for (const int number : StopSignals())
        std::signal(number, OnInterrupt);
    porting::ImportEngine engine(connection, source, options);
    const porting::ImportResult result = engine.Run(&progress);
    for (const int number : StopSignals())
        std::signal(number, SIG_DFL);
    progress.End();

    const porting::ImportProgress& counts = result.Counts;
    if (result.Outcome != porting::ImportOutcome::Completed)
        return ReportFailure(result, command);
    if (counts.Total == 0) {
        std::printf("%s\n", Printable(porting::NoRecordsText(result, command.Table)).c_str());
        return 0;
    }
    std::string summary = "Import terminato: importati " + std::to_string(counts.Stored) + " su "
        + std::to_string(counts.Total);
    if (counts.Rejected > 0)
        summary += ", scartati " + std::to_string(counts.Rejected) + " (in " + options.RejectFile
            + ", motivi in " + options.RejectLog + ")";
    if (counts.Rounded > 0)
        summary += counts.Rounded == 1
            ? std::string(", arrotondato 1 valore ai decimali della colonna")
            : ", arrotondati " + std::to_string(counts.Rounded) + " valori ai decimali delle colonne";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", counts.Elapsed);
    summary += std::string(", in ") + seconds + " s.";
    std::printf("%s\n", Printable(summary).c_str());
    // Every record in the table, or some set aside.
    return counts.Rejected > 0 ? 3 : 0;
}

} // namespace

int RunImportCommand(const QStringList& arguments, const QString& exeDir)
{
#ifdef _WIN32
    // The program is built for the window: a command prompt's console must be joined.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
#endif
    try {
        const TCommand command = Parse(arguments);
        if (command.Help) {
            std::fputs(Usage, stdout);
            return 0;
        }
        return Import(command, exeDir);
    } catch (const TUsageError& e) {
        std::fprintf(stderr, "rowferry import: %s\n", Printable(e.Message).c_str());
        if (e.WithUsage)
            std::fprintf(stderr, "\n%s", Usage);
        return 2;
    } catch (const std::exception& e) {
        // A file that cannot be read, a profile file without its columns, a key that cannot
        // be read: nothing was sent.
        std::fprintf(stderr, "rowferry import: %s\n", Printable(e.what()).c_str());
        return 2;
    }
}
