#include "cli/import_command.h"

#include "db/db_connection.h"
#include "porting/destination_check.h"
#include "porting/foreign_file.h"
#include "porting/import_engine.h"
#include "porting/import_job.h"
#include "porting/keyed_import.h"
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
#include "table/csv_format.h"
#include "table/file_access.h"
#include "table/record_stream.h"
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
// Windows names these two with an underscore; the aliases let TConsoleProgress use one spelling on
// both platforms.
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
      "  --mode MODO           append (aggiunge i record, predefinito), empty (svuota la\n"
      "                        tabella e importa, come --empty), upsert (un record la cui\n"
      "                        chiave è già nella tabella ne aggiorna la riga, gli altri\n"
      "                        sono aggiunti), new (aggiunge solo i record la cui chiave\n"
      "                        non è nella tabella)\n"
      "  --key A,B             le colonne della tabella che fanno la chiave di upsert e new\n"
      "                        (predefinito: la chiave primaria o un indice univoco)\n"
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
      "  --type FILE=TIPO      con --create: la colonna del file FILE ha il tipo TIPO\n"
      "                        (numeric(12,2), text), al posto di quello proposto\n"
      "  --names as-written    le colonne si chiamano esattamente come nella riga dei nomi\n"
      "                        (\"Site ID\"); predefinito: proposed, nomi semplici (site_id)\n"
      "  --column FILE=TABELLA la colonna del file FILE va nella colonna TABELLA\n"
      "  --skip-column NOME    la colonna del file NOME non viene importata\n"
      "  --dates dmy|mdy|ymd   le date del file sono giorno/mese/anno, mese/giorno/anno o\n"
      "                        anno-mese-giorno (predefinito: riconosciuto dai valori)\n"
      "  --numbers it|intl     i numeri del file sono scritti 1.234,56 (it) o 1,234.56 (intl)\n"
      "                        (predefinito: riconosciuto dai valori)\n"
      "  --two-digit-years     legge come date anche quelle con l'anno a due cifre\n"
      "                        (05/12/26; 00-29: 2000-2029, 30-99: 1930-1999)\n"
      "  --job FILE            esegue il lavoro salvato in FILE (le opzioni date accanto\n"
      "                        valgono al posto delle sue: --file per il file del mese)\n"
      "  --save-job FILE       salva in FILE il lavoro di queste opzioni, con la forma, la\n"
      "                        codifica e i formati trovati, e non importa niente\n"
      "  --help                mostra questo aiuto\n"
      "\n"
      "--file si può ripetere, o indicare un modello (--file 'vendite_2026_*.csv'): i file\n"
      "sono importati uno dopo l'altro nella stessa tabella, in ordine di nome.\n"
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
    // Holds the bare reason: RunImportCommand puts the "rowferry import: " prefix in front and
    // passes the text through Printable, so throwers can quote file contents as they are.
    std::string Message;
    bool WithUsage = false; // an option the command does not know: the usage follows
};

// Converts to UTF-8 whatever the locale. The explicit size keeps a zero byte inside the text from
// cutting it short.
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
        // The comparison needs the unsigned value: where char is signed, the bytes of an accented
        // UTF-8 letter are negative and would count as below 0x20. As unsigned they are 0x80 or
        // more and pass through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) {
            // An escape byte becomes the four characters \x1B, so with the closing zero five of
            // the eight places are used. A carriage return is escaped too, as \x0D; only line feed
            // and tab are let through.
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
    porting::TableMode Mode = porting::TableMode::Append;
    std::vector<std::string> Files; // --file as given, in order (patterns not yet expanded)
    std::string SaveJob; // --save-job
    std::optional<std::string> JobColumns; // the file's columns when the job was saved
    std::vector<std::string> Key; // --key; empty: proposed from the table's catalog
    porting::ColumnNaming Naming = porting::ColumnNaming::Proposed;
    std::vector<std::pair<std::string, std::string>> ColumnTypes; // --type FILE=TIPO
    QStringList Arguments; // as given, for the command that goes on
    // Of several files: those from the one being imported on, given to the command that goes
    // on; and whether that one is not the first (the table is then neither made nor emptied).
    std::vector<std::string> Remaining;
    bool LaterFile = false;
};

// --mode and --key.
void ParseModeOption(TCommand& command, const QString& option, const std::string& value)
{
    if (option == QLatin1String("--mode")) {
        const std::optional<porting::TableMode> mode = porting::TableModeFromName(value);
        if (!mode)
            throw TUsageError { "Valore non valido per --mode: \"" + value
                + "\" (append, empty, upsert o new)" };
        command.Mode = *mode;
        return;
    }
    command.Key.clear();
    for (std::size_t start = 0;;) {
        const std::size_t comma = value.find(',', start);
        std::string name = value.substr(start, comma - start);
        while (!name.empty() && name.front() == ' ')
            name.erase(0, 1);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        // Names as --column takes them: plain, or a stored name in quotes.
        if (!porting::IsColumnName(name))
            throw TUsageError { "Il nome di colonna \"" + name
                + "\" di --key non è valido: sono ammessi lettere, cifre, _, $ e #, e il primo "
                  "carattere deve essere una lettera o _; un nome con altri caratteri va tra "
                  "virgolette doppie." };
        command.Key.push_back(name);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}

// Reads a whole decimal number not below `min`. Empty text, trailing characters as in "10s" and
// values too large for long long all clear `ok` and end in the same error as a number that is too
// low.
long long Number(const QString& option, const QString& text, long long min)
{
    bool ok = false;
    const long long value = text.toLongLong(&ok);
    if (!ok || value < min)
        throw TUsageError { "Valore non valido per " + Bytes(option) + ": \"" + Bytes(text)
            + "\"" };
    return value;
}

// --column, --type, --names, --skip-column, --dates, --numbers.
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
    } else if (option == QLatin1String("--type")) {
        const std::size_t equals = value.rfind('=');
        if (equals == std::string::npos || equals == 0)
            throw invalid();
        const std::string type = value.substr(equals + 1);
        // The type goes into the table's definition as it is.
        if (!porting::IsColumnType(type))
            throw TUsageError { "Il tipo \"" + type
                + "\" di --type non è valido: sono ammessi lettere, cifre, spazi, parentesi e "
                  "virgole (numeric(12,2), double precision)." };
        command.ColumnTypes.emplace_back(value.substr(0, equals), type);
    } else if (option == QLatin1String("--names")) {
        if (value != "as-written" && value != "proposed")
            throw TUsageError { "Valore non valido per --names: \"" + value
                + "\" (as-written o proposed)" };
        command.Naming = value == "as-written" ? porting::ColumnNaming::AsWritten
                                               : porting::ColumnNaming::Proposed;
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
    std::vector<porting::ImportColumn> columns
        = porting::ProposedColumns(source, dialect, command.Naming);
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
            if (fileNames[field] == name || columns[i].Name == name
                || porting::UnquotedName(columns[i].Name) == name)
                return i;
        }
        throw TUsageError { "Il file non ha la colonna \"" + name + "\"." };
    };
    for (const auto& [file, type] : command.ColumnTypes) {
        porting::ImportColumn& column = columns[find(file)];
        column.Type = type;
        column.Convert = porting::KindOfType(dialect, type);
    }
    for (const auto& [file, table] : command.Pairs)
        columns[find(file)].Name = table;
    for (const std::string& name : command.Skipped)
        columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(find(name)));
    if (columns.empty())
        throw TUsageError { "Nessuna colonna del file da importare." };
    return columns;
}

// The option's name without its dashes and value: "--file=a.csv" gives "file".
QString OptionName(const QString& argument)
{
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    return argument.mid(2, equals > 0 ? equals - 2 : -1);
}

// Options that say the same thing: one given on the command line replaces the job's other.
QString OptionGroup(const QString& name)
{
    if (name == QLatin1String("no-header"))
        return QStringLiteral("header");
    if (name == QLatin1String("empty"))
        return QStringLiteral("mode");
    return name;
}

// The arguments after "rowferry import" with --job FILE replaced by the job's options, put
// first; an option the command line gives itself replaces every line of the job for it.
QStringList WithJob(const QStringList& arguments, std::optional<std::string>& jobColumns)
{
    QStringList given;
    QString job;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--job") || argument.startsWith(QLatin1String("--job="))) {
            if (argument == QLatin1String("--job") && i + 1 >= arguments.size())
                throw TUsageError { "Manca il valore di --job" };
            job = argument == QLatin1String("--job") ? arguments[++i] : argument.mid(6);
            continue;
        }
        given << argument;
    }
    if (job.isEmpty())
        return given;
    QFile file(job);
    if (!file.open(QIODevice::ReadOnly))
        throw TUsageError { "Il lavoro \"" + Bytes(job)
            + "\" non si può leggere: " + Bytes(file.errorString()) + "." };
    const QByteArray text = file.readAll();
    std::vector<porting::JobEntry> entries;
    try {
        entries = porting::ParseJob(std::string_view(text.constData(), std::size_t(text.size())));
    } catch (const std::runtime_error& e) {
        throw TUsageError { "Il lavoro \"" + Bytes(job) + "\" non è valido: " + e.what() + "." };
    }
    QStringList own;
    for (const QString& argument : given)
        if (argument.startsWith(QLatin1String("--")))
            own << OptionGroup(OptionName(argument));
    QStringList merged;
    for (const porting::JobEntry& entry : entries) {
        const QString name = QString::fromStdString(entry.Name);
        if (own.contains(OptionGroup(name)))
            continue;
        if (name == QLatin1String("file-columns")) {
            jobColumns = entry.Value;
            continue;
        }
        merged << QStringLiteral("--") + name;
        if (entry.Value)
            merged << QString::fromStdString(*entry.Value);
    }
    return merged + given;
}

TCommand Parse(const QStringList& arguments)
{
    TCommand command;
    command.Arguments = arguments.mid(2);
    const QStringList options = WithJob(command.Arguments, command.JobColumns);
    std::string file;
    const std::map<QString, std::string*> texts
        = { { QStringLiteral("--profile"), &command.Profile }, { QStringLiteral("--file"), &file },
              { QStringLiteral("--table"), &command.Table },
              { QStringLiteral("--save-job"), &command.SaveJob } };
    const std::map<QString, bool*> flags = { { QStringLiteral("--create"), &command.Create },
        { QStringLiteral("--empty"), &command.Empty },
        { QStringLiteral("--skip-rejects"), &command.SkipRejects },
        { QStringLiteral("--bulk"), &command.Bulk }, { QStringLiteral("--help"), &command.Help },
        { QStringLiteral("--strict"), &command.Strict },
        { QStringLiteral("--round"), &command.Round },
        { QStringLiteral("--types"), &command.Types },
        { QStringLiteral("--two-digit-years"), &command.TwoDigitYears },
        { QStringLiteral("--trim"), &command.Trim } };
    const QStringList columnOptions
        = { QStringLiteral("--column"), QStringLiteral("--skip-column"), QStringLiteral("--dates"),
              QStringLiteral("--numbers"), QStringLiteral("--names"), QStringLiteral("--type") };
    for (qsizetype i = 0; i < options.size(); ++i) {
        QString option = options[i];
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
            || option == QLatin1String("--skip-lines") || option == QLatin1String("--mode")
            || option == QLatin1String("--key") || columnOptions.contains(option);
        if (!takesValue)
            throw TUsageError { "Opzione sconosciuta: " + Bytes(options[i]), true };
        if (!value) {
            if (i + 1 >= options.size())
                throw TUsageError { "Manca il valore di " + Bytes(option) };
            value = options[++i];
        }
        if (const auto text = texts.find(option); text != texts.end()) {
            *text->second = Bytes(*value);
            if (option == QLatin1String("--file"))
                command.Files.push_back(file);
        } else if (option == QLatin1String("--from-record"))
            command.FromRecord = Number(option, *value, 1);
        else if (columnOptions.contains(option))
            ParseColumnOption(command, option, Bytes(*value));
        else if (option == QLatin1String("--mode") || option == QLatin1String("--key"))
            ParseModeOption(command, option, Bytes(*value));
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
        if (option == QLatin1String("--save-job"))
            continue;
        if (option == QLatin1String("--file") ? command.Files.empty() : text->empty())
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
    // --empty is the mode that empties the table first.
    if (command.Empty && command.Mode != porting::TableMode::Append
        && command.Mode != porting::TableMode::Empty)
        throw TUsageError { "--empty e --mode " + porting::TableModeName(command.Mode)
            + " non si possono usare insieme." };
    if (command.Empty)
        command.Mode = porting::TableMode::Empty;
    command.Empty = command.Mode == porting::TableMode::Empty;
    // A bulk load is all or nothing: no record can be set aside while the rest stays.
    if (command.Bulk && command.SkipRejects)
        throw TUsageError { "--bulk e --skip-rejects non si possono usare insieme." };
    if (!command.ColumnTypes.empty() && !command.Create)
        throw TUsageError { "--type vale solo con --create: una tabella che esiste ha già i suoi "
                            "tipi." };
    return command;
}

// The command line to type to go on from a record: this one with --from-record replaced.
std::string ResumeCommand(const TCommand& command, long long record)
{
    QStringList kept;
    // Past the first file the table was made and emptied already: neither again.
    QStringList dropped = { QStringLiteral("from-record") };
    QStringList flags;
    if (!command.Remaining.empty())
        dropped << QStringLiteral("file");
    if (command.LaterFile) {
        dropped << QStringLiteral("mode");
        flags << QStringLiteral("--empty") << QStringLiteral("--create");
    }
    for (qsizetype i = 0; i < command.Arguments.size(); ++i) {
        const QString& argument = command.Arguments[i];
        if (flags.contains(argument))
            continue;
        if (argument.startsWith(QLatin1String("--")) && dropped.contains(OptionName(argument))) {
            if (!argument.contains(QLatin1Char('=')))
                ++i;
            continue;
        }
        kept << argument;
    }
    for (const std::string& file : command.Remaining)
        kept << QStringLiteral("--file") << QString::fromStdString(file);
    if (command.LaterFile && command.Mode != porting::TableMode::Empty)
        kept << QStringLiteral("--mode")
             << QString::fromStdString(porting::TableModeName(command.Mode));
    else if (command.LaterFile)
        kept << QStringLiteral("--mode") << QStringLiteral("append");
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
        SIGINT,
        SIGTERM,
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
                std::fprintf(stderr, "%s (%s%s)\n",
                    porting::StatusText(progress.Stored, progress.Total).c_str(),
                    FKeyed ? (porting::KeyedCountsText(progress) + ", ").c_str() : "",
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
    bool FKeyed = false; // the counts of a mode by a key are shown too

    // Leaves the bar's line before other output.
    void End()
    {
        // The bar ends without a line feed, so the next text would continue on its line. Clearing
        // FDrawn makes a second call print nothing.
        if (FTerminal && FDrawn)
            std::fputc('\n', stderr);
        FDrawn = false;
    }

private:
    void Draw(const porting::ImportProgress& progress)
    {
        constexpr int Width = 30;
        // Integer division rounds down: 250 of 1000 fills 7 of the 30 places and shows 25%. With a
        // total of 0 there is nothing to divide by and the bar is shown full.
        const int filled
            = progress.Total > 0 ? int(progress.Position * Width / progress.Total) : Width;
        std::string bar(std::size_t(filled), '#');
        bar.resize(Width, '.');
        const int percent
            = progress.Total > 0 ? int(progress.Position * 100 / progress.Total) : 100;
        // The carriage return goes back to the start of the line to overwrite the old bar, and the
        // closing escape sequence erases what a longer previous text left behind.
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
    // The codec has to be in place before the records are read, since it is what turns the stored
    // password into the one to connect with.
    profiles.SetColumnCodec("pass", TPasswordCodec::ForCurrentUser());
    const QString path = FindProfileFile(exeDir);
    if (!QFileInfo::exists(path))
        throw TUsageError { "Il file dei profili \"" + Bytes(path)
            + "\" non esiste ancora: crea il profilo nella finestra del programma." };
    profiles.SetFileName(FileNameBytes(path));
    profiles.Open();
    std::string known;
    // The first record with exactly this name is used and the search ends there. The names passed
    // over are collected only for the error message, which lists them when none matches.
    for (profiles.First(); !profiles.Eof(); profiles.Next()) {
        const std::string descr = profiles.FieldByName("descr").AsString();
        if (descr != name) {
            known += (known.empty() ? "" : ", ") + porting::Quoted(descr);
            continue;
        }
        porting::ApplyProfile(profiles, connection);
        // A password that still looks sealed after going through this user's codec could not be
        // opened with this key. Stopping here avoids sending the sealed text to the server as a
        // password.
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
    // A compressed file (.gz) is looked at as its content.
    rowferry::table::TFileReader file;
    if (!file.Open(FileNameBytes(path)))
        throw TUsageError { "Il file " + name
            + " non si può leggere: mancano i permessi di lettura." };
    std::string head;
    if (!file.ReadAt(0, 64 * 1024, head))
        throw TUsageError { "Il file " + name
            + " non si può leggere: il contenuto compresso è danneggiato." };
    const std::string_view bytes(head);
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

// Sets the source up as the window reads it, in the shape given or found, which is printed
// first; returns that shape. The file is then read in pieces (TRecordStream), never held whole.
TFileShape SetUpSource(TCsvDataSet& source, const TCommand& command)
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
        std::printf("Forma del file: %s\n", Printable(porting::ShapeOptions(shape.Shape)).c_str());
        for (const std::string& line : porting::ShapeEvidence(shape))
            std::printf("  %s\n", Printable(line).c_str());
        std::fflush(stdout);
    }
    return shape.Shape;
}

// The job of this command as it ran on this file: its options, with the shape, the encoding
// and the number style found pinned, and the file's columns to tell what changed next time.
std::vector<porting::JobEntry> CommandJob(const TCommand& command, const TCsvDataSet& source,
    const TFileShape& shape, const TSourceCheck& check)
{
    std::vector<porting::JobEntry> job;
    const auto add = [&](std::string name, std::optional<std::string> value = std::nullopt) {
        job.push_back({ std::move(name), std::move(value) });
    };
    add("profile", command.Profile);
    // The file as a whole path: the job runs from any folder (cron starts in the home folder).
    for (const std::string& file : command.Files)
        add("file", Bytes(QFileInfo(QString::fromStdString(file)).absoluteFilePath()));
    add("table", command.Table);
    add("encoding", std::string(EncodingName(source.EncodingRead().Encoding)));
    add("delimiter", shape.Delimiter == '\t' ? "tab" : std::string(1, shape.Delimiter));
    add("quote", shape.Quote == rowferry::table::NoQuote ? "none" : std::string(1, shape.Quote));
    add("skip-lines", std::to_string(shape.SkipLines));
    add(shape.Header ? "header" : "no-header");
    add("numbers",
        command.Numbers.value_or(check.Numbers) == TNumberStyle::Italian ? "it" : "intl");
    if (command.Dates) {
        static const char* const orders[] = { "dmy", "mdy", "ymd" };
        add("dates",
            orders[*command.Dates == TDateOrder::DayMonthYear    ? 0
                    : *command.Dates == TDateOrder::MonthDayYear ? 1
                                                                 : 2]);
    } else {
        std::vector<TValueFormat> formats;
        for (const TSourceCheck::TColumn& column : check.Columns)
            formats.push_back(column.Values.Format(
                command.Numbers.value_or(check.Numbers), std::nullopt, command.TwoDigitYears));
        if (std::optional<std::string> dates = porting::DatesShown(formats))
            add("dates", std::move(*dates));
    }
    if (command.TwoDigitYears)
        add("two-digit-years");
    if (command.Naming == porting::ColumnNaming::AsWritten)
        add("names", "as-written");
    for (const auto& [file, table] : command.Pairs)
        add("column", file + "=" + table);
    for (const auto& [file, type] : command.ColumnTypes)
        add("type", file + "=" + type);
    for (const std::string& name : command.Skipped)
        add("skip-column", name);
    if (command.Create)
        add("create");
    if (command.Types)
        add("types");
    if (command.Round)
        add("round");
    add("mode", porting::TableModeName(command.Mode));
    if (!command.Key.empty()) {
        std::string key;
        for (const std::string& name : command.Key)
            key += (key.empty() ? "" : ",") + name;
        add("key", key);
    }
    if (command.SkipRejects)
        add("skip-rejects");
    if (command.Bulk)
        add("bulk");
    if (command.Strict)
        add("strict");
    if (command.Timeout != 60)
        add("timeout", std::to_string(command.Timeout));
    add("file-columns", porting::JoinNames(porting::ColumnNames(source)));
    return job;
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
            ? "i record da " + std::to_string(first) + " a "
                + std::to_string(result.FateUnknownLast) + " sono"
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
    std::string text = porting::FailureText(result, command.Table, hint);
    // A failure before the records (connecting, the table's columns) tells no command: after
    // earlier files it must, as the files still to do are in it.
    if (command.LaterFile && !result.RecordFateUnknown && text.find(hint) == std::string::npos)
        text += "\nI file prima di questo sono stati importati. Per riprendere da questo file:\n  "
            + ResumeCommand(command, command.FromRecord);
    std::fprintf(stderr, "%s\n%s\n", Printable(text).c_str(),
        porting::InterruptedText(counts.Stored, counts.Total).c_str());
    if (result.RecordFateUnknown)
        return 4;
    if (result.Outcome == porting::ImportOutcome::Cancelled)
        return InterruptedExitCode();
    // A table that cannot take the file's columns is a mistake in what the command names, found
    // before anything was sent (after earlier files, those are in their tables).
    return result.Step == porting::ImportStep::Columns && !command.LaterFile ? 2 : 1;
}

// Into a table that exists: what it holds, and for a mode by a key the key (proposed from the
// table's primary key or unique index when not given), whether the table keeps it unique, the
// file's repeated keys by line and how many of its keys the table already has.
void ReportKeys(TDbConnection& connection, porting::ImportRecords& source, const TCommand& command,
    porting::ImportOptions& options, const std::vector<porting::ImportColumn>& fitted,
    porting::Dialect dialect)
{
    porting::KeyCatalog catalog;
    if (porting::IsKeyed(options.Into)) {
        catalog = porting::ReadUniqueKeys(connection, command.Table);
        if (options.Key.empty()) {
            options.Key = porting::ProposedKey(catalog, fitted, dialect);
            if (options.Key.empty())
                throw TUsageError { "La tabella " + porting::Quoted(command.Table)
                    + " non ha una chiave primaria né un indice univoco fatti di colonne "
                      "importate: indica con --key le colonne della chiave." };
            std::string names;
            for (const std::string& name : options.Key)
                names += (names.empty() ? "" : ",") + name;
            std::printf("Chiave (dalla tabella): --key %s\n", names.c_str());
        }
    }
    const porting::KeyPlanResult planned
        = porting::PlanKeys(dialect, options.Into, command.Table, fitted, options.Key, catalog);
    if (!planned.Problem.empty())
        throw TUsageError { planned.Problem };
    const porting::KeyPlan& plan = planned.Plan;
    if (const std::string warning = porting::NoUniqueKeyWarning(plan); !warning.empty())
        std::fprintf(stderr, "Attenzione: %s\n", Printable(warning).c_str());
    const std::vector<std::string> repeated
        = porting::DuplicateKeyProblems(source, fitted, plan, command.FromRecord);
    if (!repeated.empty()) {
        std::fprintf(stderr, "Record del file con la stessa chiave:\n");
        for (const std::string& line : repeated)
            std::fprintf(stderr, "  %s\n", Printable(line).c_str());
        if (command.Strict)
            throw TUsageError { "Alcuni record del file hanno la stessa chiave (vedi sopra) e "
                                "con --strict l'import non parte. Nessun dato è stato inviato." };
    }
    if (options.FirstRecord > 1)
        return; // going on: what the table holds is partly this file's
    porting::TableContents contents;
    try {
        contents = porting::ReadTableContents(connection, source, fitted, plan, command.FromRecord);
    } catch (const EDatabaseError&) {
        if (!connection.Connected())
            throw;
        return; // not known: the run says what the server refuses
    }
    for (const std::string& line :
        porting::ContentsLines(contents, command.Table, options.Into, &plan, source.Count()))
        std::printf("%s\n", Printable(line).c_str());
    std::fflush(stdout);
}

// Into a table that exists: every value tried against its column before anything is sent,
// what cannot go in said on stderr; with --strict the command stops there. A table the import's
// columns do not fit, or a server that cannot be asked, is left to the run, which says why.
void ReportValueProblems(TDbConnection& connection, porting::ImportRecords& source,
    const TCommand& command, porting::ImportOptions& options, porting::Dialect dialect)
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
    if (porting::IsKeyed(options.Into) && fit.Table.empty() && options.Key.empty())
        throw TUsageError { "La tabella " + porting::Quoted(command.Table)
            + " non esiste ancora: indica con --key le colonne della chiave." };
    if (fit.Table.empty() || !fit.Problems.empty())
        return;
    ReportKeys(connection, source, command, options, fit.Columns, dialect);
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
    if (command.SaveJob.empty())
        ApplyProfile(exeDir, command.Profile, connection);

    CheckSourceFile(command);
    TCsvDataSet source;
    const TFileShape shape = SetUpSource(source, command);
    // The check is a first pass over the file; the import reads it again.
    TRecordStream stream(source);
    const TSourceCheck check = stream.Check();
    const std::unique_ptr<porting::ImportRecords> records = porting::StreamRecords(stream);
    const long long recordCount = stream.RecordCount();
    if (command.JobColumns) {
        const std::string changed = porting::ColumnsChanged(
            porting::SplitNames(*command.JobColumns), porting::ColumnNames(source));
        if (!changed.empty())
            throw TUsageError { "Il file \"" + command.File + "\" non corrisponde al lavoro. "
                + changed + " Nessun dato è stato inviato." };
    }
    // A file holding only its line of names describes a table with no record: it goes on.
    if (recordCount == 0 && stream.HeaderFileLine() == 0)
        throw TUsageError { "Il file da importare è vuoto." };
    if (command.FromRecord > std::max(1LL, recordCount))
        throw TUsageError { "--from-record " + std::to_string(command.FromRecord)
            + " è oltre la fine del file, che ha " + std::to_string(recordCount) + " record." };
    ReportSourceCheck(check, command);
    const porting::Dialect dialect = porting::DialectOf(connection.Protocol());
    if (!command.SaveJob.empty()) {
        CommandColumns(command, source, check, dialect); // the options fit the file
        const QByteArray text = QByteArray::fromStdString(
            porting::JobText(CommandJob(command, source, shape, check)));
        QFile job(QString::fromStdString(command.SaveJob));
        if (!job.open(QIODevice::WriteOnly | QIODevice::Truncate) || job.write(text) != text.size()
            || !job.flush())
            throw TUsageError { "Il lavoro \"" + command.SaveJob
                + "\" non si può scrivere: " + Bytes(job.errorString()) + "." };
        std::printf("Lavoro salvato in %s: per eseguirlo, rowferry import --job %s\n",
            command.SaveJob.c_str(), command.SaveJob.c_str());
        return 0;
    }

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
    options.Into = command.Mode;
    options.Key = command.Key;
    if (command.Bulk)
        options.Mode = porting::ImportMode::Bulk;
    options.FirstRecord = command.FromRecord;
    options.StoredBefore = std::min<long long>(command.FromRecord - 1, recordCount);
    if (command.SkipRejects)
        std::tie(options.RejectFile, options.RejectLog)
            = porting::RejectFilesFor(source.FileName());

    // A stop asked while the table is looked at (its rows counted may wait for a lock) ends the
    // command before anything is sent.
    for (const int number : StopSignals())
        std::signal(number, OnInterrupt);
    porting::ImportResult unreached;
    unreached.NextRecord = options.FirstRecord;
    unreached.Counts.Total = recordCount;
    unreached.Counts.FirstRecord = options.FirstRecord;
    unreached.Counts.Position = options.FirstRecord - 1;
    unreached.Counts.Stored = options.StoredBefore;
    unreached.Bulk = command.Bulk;
    try {
        ReportValueProblems(connection, *records, command, options, dialect);
    } catch (const EDatabaseError& e) {
        for (const int number : StopSignals())
            std::signal(number, SIG_DFL);
        unreached.Outcome = porting::ImportOutcome::Failed;
        unreached.Step = porting::ImportStep::Connect;
        unreached.Message = e.what();
        unreached.ConnectionLost = true;
        unreached.Bulk = false;
        return ReportFailure(unreached, command);
    } catch (...) {
        for (const int number : StopSignals())
            std::signal(number, SIG_DFL);
        throw;
    }
    if (gInterrupted != 0) {
        for (const int number : StopSignals())
            std::signal(number, SIG_DFL);
        unreached.Outcome = porting::ImportOutcome::Cancelled;
        return ReportFailure(unreached, command);
    }

    TConsoleProgress progress;
    progress.FFileNames = porting::ColumnNames(source);
    if (command.Create)
        progress.FLongText
            = porting::LongTextLine(dialect, porting::DefinitionColumns(source, options.Columns));
    progress.FKeyed = porting::IsKeyed(options.Into);
    porting::ImportEngine engine(connection, *records, options);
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
    if (porting::IsKeyed(options.Into))
        summary += " (" + porting::KeyedCountsText(counts) + ")";
    if (counts.Rejected > 0)
        summary += ", scartati " + std::to_string(counts.Rejected) + " (in " + options.RejectFile
            + ", motivi in " + options.RejectLog + ")";
    if (counts.Rounded > 0)
        summary += counts.Rounded == 1
            ? std::string(", arrotondato 1 valore ai decimali della colonna")
            : ", arrotondati " + std::to_string(counts.Rounded)
                + " valori ai decimali delle colonne";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", counts.Elapsed);
    summary += std::string(", in ") + seconds + " s.";
    std::printf("%s\n", Printable(summary).c_str());
    // Every record in the table, or some set aside.
    return counts.Rejected > 0 ? 3 : 0;
}

// The files of --file in order, each pattern (a name with * or ?, that is no file itself)
// replaced by the files of its folder it matches, in name order.
std::vector<std::string> ExpandFiles(const std::vector<std::string>& given)
{
    std::vector<std::string> files;
    for (const std::string& name : given) {
        const QString path = QString::fromStdString(name);
        const QFileInfo info(path);
        if (info.exists()
            || !(info.fileName().contains(QLatin1Char('*'))
                || info.fileName().contains(QLatin1Char('?')))) {
            files.push_back(name);
            continue;
        }
        const QDir folder = info.dir();
        const QStringList found
            = folder.entryList({ info.fileName() }, QDir::Files | QDir::Readable, QDir::Name);
        if (found.isEmpty())
            throw TUsageError { "Nessun file corrisponde a \"" + name + "\"." };
        const std::string prefix = path.contains(QLatin1Char('/'))
            ? Bytes(path.left(path.lastIndexOf(QLatin1Char('/')) + 1))
            : "";
        for (const QString& file : found)
            files.push_back(prefix + Bytes(file));
    }
    return files;
}

// Each file in turn into the same table with the same choices, each with its own check,
// counts and reject file; the first that does not complete stops the rest.
int ImportFiles(TCommand command, const QString& exeDir)
{
    const std::vector<std::string> files = ExpandFiles(command.Files);
    if (!command.SaveJob.empty() || files.size() == 1) {
        command.File = files.front();
        return Import(command, exeDir);
    }
    int code = 0;
    const long long fromRecord = command.FromRecord;
    for (std::size_t i = 0; i < files.size(); ++i) {
        TCommand one = command;
        one.File = files[i];
        one.Remaining.assign(files.begin() + std::ptrdiff_t(i), files.end());
        one.LaterFile = i > 0;
        one.FromRecord = i == 0 ? fromRecord : 1;
        if (i > 0) {
            one.Create = false; // made, and emptied, before the first file
            if (one.Mode == porting::TableMode::Empty)
                one.Mode = porting::TableMode::Append;
            one.Empty = false;
        }
        std::printf("== File %zu di %zu: %s\n", i + 1, files.size(), files[i].c_str());
        std::fflush(stdout);
        int result = 0;
        try {
            result = Import(one, exeDir);
        } catch (const TUsageError& e) {
            if (i == 0)
                throw;
            // The files before this one are in the table: "nothing was sent" is of this file.
            std::string message = e.Message;
            const std::string nothing = "Nessun dato è stato inviato.";
            if (message.size() >= nothing.size()
                && message.compare(message.size() - nothing.size(), nothing.size(), nothing) == 0)
                message.replace(message.size() - nothing.size(), nothing.size(),
                    "Nessun dato di questo file è stato inviato; i file prima di questo sono "
                    "stati importati.");
            std::fprintf(stderr, "rowferry import: %s\nPer riprendere da questo file:\n  %s\n",
                Printable(message).c_str(), ResumeCommand(one, one.FromRecord).c_str());
            return 1;
        }
        if (result != 0 && result != 3)
            return result;
        code = std::max(code, result);
    }
    return code;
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
        return ImportFiles(command, exeDir);
    } catch (const TUsageError& e) {
        std::fprintf(stderr, "rowferry import: %s\n", Printable(e.Message).c_str());
        if (e.WithUsage)
            std::fprintf(stderr, "\n%s", Usage);
        return 2;
    } catch (const ESourceChanged& e) {
        // Written by another program while it was read: records may have been sent.
        std::fprintf(stderr, "\nrowferry import: %s\n", Printable(e.what()).c_str());
        return 1;
    } catch (const std::exception& e) {
        // A file that cannot be read, a profile file without its columns, a key that cannot
        // be read: nothing was sent.
        std::fprintf(stderr, "rowferry import: %s\n", Printable(e.what()).c_str());
        return 2;
    }
}
