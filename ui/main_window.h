#pragma once

// The main window: the four wizard pages, the menu, the status panel, and the components the
// window owns for the whole run: the source table, the profile table, the connection and its
// query, the file-open dialog. Handlers are named after the component and the event; they read
// their controls, call the libraries and write the results back.
//
// The handlers live in companion files besides main_window.cpp: navigation.cpp (moving
// between the pages, the source choice, "Nuovo"), profiles.cpp (the profile editor and the
// connection test), source_page.cpp (reading a source and its check) and import.cpp (the table
// definition, the summary and the import run).

#include "db/db_connection.h"
#include "porting/import_engine.h"
#include "porting/import_records.h"
#include "porting/import_job.h"
#include "porting/value_conversion.h"
#include "table/csv_dataset.h"
#include "table/record_stream.h"
#include "ui/data_source.h"
#include "ui/open_dialog.h"

#include <QByteArray>
#include <QDateTime>
#include <QMainWindow>
#include <atomic>
#include <memory>

namespace Ui {
class TForm1;
}

class TApplication;
class TBackgroundWork;
class TDialogs;
class TForm2;
class TPasswordCodec;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // exeDir: the folder of the running executable; the profile file lives there or in the
    // user's configuration folder (ProfileFilePath). Failures of FormCreate are reported by the
    // application and leave the window as far as it got.
    TForm1(TApplication& application, const QString& exeDir, QWidget* parent = nullptr);
    // Runs FormDestroy when the program did not, dropping what it throws.
    ~TForm1() override;
    // Source files of this size on are read in pieces of pieceBytes (see TRecordStream) instead
    // of whole: the check, the trials and the run go through the file piece by piece, the grid
    // reads the records it shows. Smaller files are held in memory whole.
    static constexpr qint64 DefaultPiecedFileBytes = qint64 { 64 } << 20;
    static void SetPiecedFiles(qint64 fromBytes, std::size_t pieceBytes);
    // The source's records as the check, the trials and the run read them, and how many.
    std::unique_ptr<porting::ImportRecords> SourceRecords();
    long long SourceRecordCount() const;
    // True while the source is read in pieces.
    bool SourcePieced() const { return FSourceStream != nullptr; }

    // The end of the program: a profile row still being edited with changes is posted, then
    // both tables close, each writing its file when it changed. Throws what closing throws
    // (for instance a file that cannot be written).
    void FormDestroy();

    TForm2& Form2() const { return *FForm2; }
    // The profile file that FormCreate opened.
    const QString& ProfileFile() const { return FProfileFile; }

    // Start-up and the menu.
    void FormCreate();
    void MenuItem3Click();
    void MenuItem4Click();

    // Wizard navigation and the source choice.
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void BitBtn4Click();
    void BitBtn6Click();
    void BitBtn9Click();
    void Button1Click();
    // The drop-down of the source's encoding: the file is read again in the one chosen.
    void ComboBox1Change(int index);
    // The shape controls (separator, quote, lines to skip, line of names): the file is read again
    // with the one changed and those before it as chosen, the rest found again.
    void ShapeChange(int control);
    void TabSheet2Show();
    void TabSheet3Show();
    void TabSheet4Show();

    // Connection profiles.
    void dbsrvAfterScroll();
    void dbsrvBeforeInsert();
    void dbsrvAfterInsert();
    void dbsrvAfterPost();
    void dbsrvAfterCancel();
    void BitBtn8Click();

    // Before anything is sent with the connection's password: a password still sealed (for
    // another user or key, damaged, or with no key here) cannot reach a server. Throws
    // EDatabaseError saying why and what to do.
    void CheckPasswordReadable() const;

    // Table definition, summary and import run.
    void Button2Click();
    void BitBtn5Click();
    void BitBtn7Click();
    void Button3Click();
    // "Annulla" on the status panel during a run; "Riprendi dal record k" after an interrupted one.
    void BitBtn10Click();
    void BitBtn11Click();
    void CheckBox4Click();
    // The formats and the destination's columns (destination_columns.cpp): the number style
    // and the date order of page 2, the types box and the column grid of page 3.
    void CheckBox2Click();
    void CheckBox6Click();
    // "Usa i nomi come scritti": the destination's columns named as the file writes them.
    void CheckBox9Click();
    void ComboBox4Change(int index);
    void ComboBox5Change(int index);
    // Page 3's "Modalità", page 4's command line and the jobs (import_job.cpp).
    void ComboBox6Change(int index);
    void BitBtn12Click(); // "Copia"
    void BitBtn13Click(); // "Salva lavoro…"
    void BitBtn14Click(); // "Apri lavoro…"

    // Components owned by the window. The tables come first so that they outlive the data
    // sources and the query outlives nothing it needs.
    TCsvDataSet CsvDataSet1;
    TCsvDataSet dbsrv;
    TDbConnection DbConnection1;
    TDbQuery DbQuery1;
    TOpenDialog OpenDialog1;
    TDataSource Datasource1;
    TDataSource Datasource2;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void SetUpTables();
    // Tells the user about a key file that was open to others or cannot be used, and offers
    // to set an unusable one aside for a new key.
    void CheckPasswordKey();
    void SetUpControls();
    void Connect();
    TDialogs& Dialogs() const;
    void ShowPage(QWidget* page);
    // The enabled flag of a control itself, whatever its parents' state.
    static bool IsEnabledFlag(const QWidget* control);
    // The destination's columns as page 3's grid sets them (the grid filled first when the
    // source or the server's kind changed): the imported fields, under their names in the
    // table, with the file's formats and, with the types box, the types.
    std::vector<porting::ImportColumn> DestinationColumns();
    void SetUpColumnControls();
    void SetUpModeControls();
    porting::TableMode ChosenMode() const;
    // The table columns ticked as "Chiave" among the imported ones.
    std::vector<std::string> ChosenKey() const;
    // Ticks the grid's "Chiave" of the rows that fill these table columns.
    void ShowKey(const std::vector<std::string>& key);
    // Into an existing table, for page 4: what it holds and, by a key, the key (proposed from
    // the table's catalog when none is ticked), a key the table does not keep unique and the
    // file's repeated keys said first. False when the user chose not to go on.
    bool CheckKeys();
    // The import as a job (every choice of the pages, no password) and as a command line.
    std::vector<porting::JobEntry> WindowJob();
    void ShowCommandLine();
    std::vector<std::string> FContentsLines; // page 4's lines on what the table holds
    // Several sources chosen together: those still to import after the current one, into the
    // same table with the same choices.
    QStringList FMoreFiles;
    void ImportNextFile();
    void ShowFormats(const TSourceCheck& check);
    std::vector<TValueFormat> ColumnFormats() const;
    void FillColumnGrid();
    porting::ColumnNaming Naming() const;
    std::string ColumnGridKey() const;
    void ShowColumnTypes();
    // The type page 3 proposes for the file column `row` (the types found when `typed`).
    std::string ProposedColumnType(int row, bool typed, const std::vector<TValueFormat>& formats) const;
    void SetColumnTypes(const std::vector<std::pair<std::string, std::string>>& types);
    bool UseTypes() const;
    // What is wrong with the grid's names and types, in Italian; empty when nothing is.
    QString ColumnGridProblem() const;
    // Reads the destination table's columns from the server; when it exists, shows their types
    // beside the file's columns and tries every value against its column. False (after saying why)
    // when the import cannot go on as page 3 stands; a server that cannot be asked is left to the
    // run.
    bool CheckExistingTable();
    // What identifies the destination table: the server, the database and the table's name.
    std::string TableKey() const;
    // The "Tipo DB" a new profile starts with.
    static const char* const NewProfileType;
    // The profile file's bytes as they are on disk now (empty when it cannot be read), and the
    // profile table's rows as the window holds them.
    QByteArray ReadProfileBytes() const;
    std::vector<std::vector<std::string>> ProfileRows() const;
    // At the end, when the profile file changed on disk since FormCreate read it: the table takes
    // the rows of both (MergeProfiles), asking about a row changed on both sides, so that
    // closing it keeps what the other program wrote.
    void MergeProfilesChangedOnDisk();
    // True for a new profile row holding nothing the user typed: it is not kept at the end.
    bool NewRowIsBlank();
    // What identifies an import: the server, the database, the source file and the table.
    std::string RunKey() const;
    porting::ImportResult RunEngine(
        const porting::ImportOptions& options, const porting::ImportProgress& start);
    void ReportInterrupted(const porting::ImportResult& result, long long rejectedBefore);
    class TRunView;
    // Source page (source_page.cpp). Reads the file into the source table, on a worker thread
    // with a progress window when it is large, then checks its records and shows what was found.
    // False when the user cancelled the reading: the source table is then as it was. A file
    // that cannot be read leaves the table closed under its name and throws.
    bool ReadSource(const QString& path, TTextEncoding encoding, const TShapeRequest& shape = {});
    void ShowSourceCheck(const TSourceCheck& check, bool detected);
    // The shape controls as the source table is set, and (when found is set) the evidence of
    // what was found with the names the import will change; after ShowSourceCheck.
    void ShowShape(const TShapeDetection* found);
    // "Nomi di colonna cambiati per l'importazione: ..." for the names the import gives the
    // columns (empty when it gives the file's own), and that line put in page 2's check.
    QString RenamedColumnsLine() const;
    void ShowRenamedColumns();
    static constexpr QLatin1StringView RenamedColumnsCaption {
        "Nomi di colonna cambiati per l'importazione"
    };
    void ClearSourceCheck();
    // The steps after a source was read: the progress bar, "Avanti", the notice, the path.
    void SourceRead();
    // The source file's size and time of change now (size -1: no such file).
    std::pair<qint64, QDateTime> SourceStamp() const;
    // Before a run from record fromRecord: true when the source file is as it was read. Otherwise
    // it is read and checked again (its shape kept), the user told so and asked whether to go on;
    // false (nothing to send) when not, or when it cannot be read or resumed any more.
    bool SourceStillAsRead(long long fromRecord);


    std::vector<TValueTally> FColumnValues; // of the last check, per source column
    bool FDatesPinned = false; // the date order was chosen by hand
    std::pair<qint64, QDateTime> FSourceStamp; // SourceStamp() when the source was read
    std::string FColumnGridKey; // ColumnGridKey() when the grid was filled
    // The existing table's columns as last read, and the TableKey() they were read for.
    std::vector<porting::TableColumn> FTableColumns;
    std::string FTableColumnsKey;
    bool FEnteringPage4 = false; // page 3's "Avanti" is showing page 4
    TApplication& FApplication;
    TTextEncoding FSourceEncoding = TTextEncoding::Detect; // as last asked for
    QString FSourceNotText; // why the source cannot be imported as text; empty when it can
    // A source read in pieces: FSourceStream over CsvDataSet1 (the check, the trials, the run),
    // FGridStream over FGridTable (the grid's rows). Null for a file held whole.
    std::unique_ptr<TRecordStream> FSourceStream;
    std::unique_ptr<TCsvDataSet> FGridTable;
    std::unique_ptr<TRecordStream> FGridStream;
    // Ends the reading in pieces: CsvDataSet1 closed and writable again, the grid on its rows.
    void DropSourceStream();
    TEncodingDetection SourceEncodingRead() const;
    // ReadSource for a file read in pieces.
    bool ReadSourcePieced(const std::string& fileName, TTextEncoding encoding,
        const TShapeDetection& shape, TBackgroundWork& work);
    QString FExeDir;
    QString FProfileFile;
    QByteArray FProfilesRead; // the profile file as FormCreate read it
    std::vector<std::vector<std::string>> FProfileRowsRead;
    std::unique_ptr<Ui::TForm1> ui;
    std::unique_ptr<TForm2> FForm2;
    std::shared_ptr<TPasswordCodec> FPasswords;
    bool FDestroyed = false;
    // The import that stopped before its end, to go on from where it stopped.
    struct TInterrupted {
        std::string Key; // RunKey() of the run
        long long NextRecord = 1;
        long long Stored = 0;
        long long Rejected = 0;
        porting::ImportProgress Keyed; // by a key: what its runs' records did
    } FInterrupted;
    std::atomic<bool> FCancelRequested { false };
};
