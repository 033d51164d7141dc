#include "ui/main_window.h"

#include "porting/source_shape.h"
#include "profiles/password_codec.h"
#include "profiles/profile_location.h"
#include "profiles/profile_merge.h"
#include "profiles/settings.h"
#include "profiles/text.h"
#include "ui/about_box.h"
#include "ui/anchors.h"
#include "ui/app_icon.h"
#include "ui/application.h"
#include "ui_main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QSpinBox>
#include <limits>

namespace {

// The pages' client sizes in the stored layout: the wizard buttons keep their distances to the
// bottom-right corner of these.
constexpr QSize PageDesignSize1 { 680, 428 };
constexpr QSize PageDesignSize2 { 680, 448 };
constexpr QSize PanelDesignSize { 688, 26 };

constexpr Qt::Edges BottomRight = Qt::BottomEdge | Qt::RightEdge;

// The least size of a profile's field, in bytes.
constexpr std::uint16_t ProfileFieldSize = 1024;

} // namespace

TForm1::TForm1(TApplication& application, const QString& exeDir, QWidget* parent)
    : QMainWindow(parent)
    , DbQuery1(DbConnection1)
    , OpenDialog1(application.Dialogs())
    , Datasource1(CsvDataSet1, application)
    , Datasource2(dbsrv, application)
    , FApplication(application)
    , FExeDir(exeDir)
    , ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    SetUpTables();
    SetUpControls();
    // The time limit covers connecting too: a host that accepts and never answers.
    DbConnection1.SetConnectTimeout(DbConnection1.StatementTimeout());
    Connect();
    FApplication.Run([this] { FormCreate(); });
    FForm2 = std::make_unique<TForm2>(this);
    FForm2->ShowProfileFile(FProfileFile);
}

TForm1::~TForm1()
{
    try {
        FormDestroy();
    } catch (...) {
        // Only the program's end reports this; a window torn down otherwise has no one to tell.
    }
}

void TForm1::SetUpTables()
{
    CsvDataSet1.SetName("CsvDataSet1");
    CsvDataSet1.SetDelimiter(';');
    CsvDataSet1.SetFirstLineAsSchema(true);
    CsvDataSet1.SetFileMustExist(true);
    CsvDataSet1.SetReadOnly(false);
    CsvDataSet1.SetAllowMultiLine(false);
    // A source is read as people's tools write it: in its own encoding, converted to UTF-8, with
    // quoted values over several lines and an end-of-file mark.
    CsvDataSet1.SetEncoding(TTextEncoding::Detect);
    CsvDataSet1.SetQuotedLineBreaks(true);
    // Columns without a name numbered, names given twice kept: the import proposes its own.
    porting::SetUpSourceTable(CsvDataSet1);

    dbsrv.SetName("dbsrv");
    dbsrv.SetDelimiter(',');
    dbsrv.SetFirstLineAsSchema(true);
    dbsrv.SetFileMustExist(false);
    dbsrv.SetReadOnly(false);
    dbsrv.SetAllowMultiLine(false);
    // A new user's file holds only its line of column names: the fields must still take what
    // is typed (host names, socket folders, passwords, database names).
    dbsrv.SetMinFieldSize(ProfileFieldSize);
    FPasswords = TPasswordCodec::ForCurrentUser();
    dbsrv.SetColumnCodec("pass", FPasswords);
    dbsrv.AfterScroll = [this](TLineDataSet&) { dbsrvAfterScroll(); };
    dbsrv.BeforeInsert = [this](TLineDataSet&) { dbsrvBeforeInsert(); };
    dbsrv.AfterInsert = [this](TLineDataSet&) { dbsrvAfterInsert(); };
    dbsrv.AfterPost = [this](TLineDataSet&) { dbsrvAfterPost(); };
    dbsrv.AfterCancel = [this](TLineDataSet&) { dbsrvAfterCancel(); };
}

void TForm1::SetUpControls()
{
    setWindowIcon(ApplicationIcon());
    setWindowTitle(QString::fromUtf8(settings::MainWindowCaption));
    move(322, 42);
    resize(688, 501 + menuBar()->sizeHint().height());

    ui->PageControl1->SetApplication(&FApplication);
    ui->PageControl1->SetOnShow(ui->TabSheet2, [this] { TabSheet2Show(); });
    ui->PageControl1->SetOnShow(ui->TabSheet3, [this] { TabSheet3Show(); });
    ui->PageControl1->SetOnShow(ui->TabSheet4, [this] { TabSheet4Show(); });

    // The list first: it never fails on a missing column, while the edits and the list of
    // protocols look theirs up in this order when the table opens.
    ui->DBGrid2->SetColumns({ { "descr", QStringLiteral("Connessione") } });
    ui->DBGrid2->SetDataSource(&Datasource2);
    ui->DBNavigator1->SetDataSource(&Datasource2);
    const std::pair<TDBEdit*, const char*> edits[] = { { ui->DBEdit1, "descr" },
        { ui->DBEdit2, "host" }, { ui->DBEdit3, "port" }, { ui->DBEdit4, "user" },
        { ui->DBEdit5, "pass" }, { ui->DBEdit6, "database" }, { ui->DBEdit7, "" } };
    for (const auto& [edit, column] : edits) {
        edit->SetDataSource(&Datasource2);
        edit->SetDataField(column);
    }
    // A new profile's port reads "0": what is typed there replaces it.
    ui->DBEdit3->SetSelectOnFocus(true);
    ui->DBComboBox1->SetValues({ QStringLiteral("mssql"), QStringLiteral("postgresql"),
        QStringLiteral("postgresql-7"), QStringLiteral("postgresql-8") });
    ui->DBComboBox1->SetDataSource(&Datasource2);
    ui->DBComboBox1->SetDataField("dbtype");
    ui->DBGrid1->SetDataSource(&Datasource1);
    // Said after the paint that found it, never from within it.
    connect(
        ui->DBGrid1->Model(), &TDbGridModel::RecordsUnreadable, this,
        [this](const QString& message) {
            Dialogs().Message(QStringLiteral("Errore"),
                message
                    + QStringLiteral("\n\nPer vedere i record come sono ora, scegli di nuovo il "
                                     "file nella pagina Sorgente."),
                TMessageKind::Error);
        },
        Qt::QueuedConnection);

    // Labels take the width of their text in the platform's font.
    for (QLabel* label : findChildren<QLabel*>())
        label->adjustSize();
    // Check boxes likewise grow to their caption (the stored widths fit a smaller font).
    for (QCheckBox* box : findChildren<QCheckBox*>())
        box->resize(std::max(box->width(), box->sizeHint().width()), box->height());
    ui->Edit1->setMaxLength(std::numeric_limits<int>::max());
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setFixedPitch(true);
    ui->Memo3->setFont(fixed);

    for (QWidget* button : { ui->BitBtn1, ui->BitBtn5, ui->BitBtn4 })
        Anchor(button, BottomRight, PageDesignSize1);
    ui->BitBtn10->hide();
    ui->BitBtn11->hide();
    for (QWidget* button :
        { ui->BitBtn2, ui->BitBtn3, ui->BitBtn6, ui->BitBtn7, ui->BitBtn9, ui->BitBtn11 })
        Anchor(button, BottomRight, PageDesignSize2);
    Anchor(
        ui->DBGrid1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge, PageDesignSize2);
    Anchor(ui->Memo4, Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge, PageDesignSize2);
    for (QWidget* control : { static_cast<QWidget*>(ui->Label19),
             static_cast<QWidget*>(ui->Label20), static_cast<QWidget*>(ui->ComboBox4),
             static_cast<QWidget*>(ui->ComboBox5), static_cast<QWidget*>(ui->CheckBox7),
             static_cast<QWidget*>(ui->CheckBox9) })
        Anchor(control, Qt::LeftEdge | Qt::BottomEdge, PageDesignSize2);
    Anchor(ui->StringGrid1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge,
        PageDesignSize1);
    SetUpColumnControls();
    SetUpModeControls();
    Anchor(ui->BitBtn13, Qt::LeftEdge | Qt::BottomEdge, PageDesignSize2);
    Anchor(ui->BitBtn14, BottomRight, PageDesignSize1);
    Anchor(ui->ProgressBar1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge, PanelDesignSize);
}

void TForm1::Connect()
{
    TApplication& app = FApplication;
    connect(ui->MenuItem4, &QAction::triggered, this, app.Guarded(this, &TForm1::MenuItem4Click));
    connect(ui->MenuItem3, &QAction::triggered, this, app.Guarded(this, &TForm1::MenuItem3Click));
    connect(ui->BitBtn1, &QPushButton::clicked, this, app.Guarded(this, &TForm1::BitBtn1Click));
    connect(ui->BitBtn2, &QPushButton::clicked, this, app.Guarded(this, &TForm1::BitBtn2Click));
    connect(ui->BitBtn3, &QPushButton::clicked, this, app.Guarded(this, &TForm1::BitBtn3Click));
    connect(ui->BitBtn4, &QPushButton::clicked, this, app.Guarded(this, &TForm1::BitBtn4Click));
    connect(ui->BitBtn5, &QPushButton::clicked, this, app.Guarded(this, &TForm1::BitBtn5Click));
    connect(ui->BitBtn6, &QPushButton::clicked, this, app.Guarded(this, &TForm1::BitBtn6Click));
    connect(ui->BitBtn7, &QPushButton::clicked, this, app.Guarded(this, &TForm1::BitBtn7Click));
    connect(ui->BitBtn8, &QPushButton::clicked, this, app.Guarded(this, &TForm1::BitBtn8Click));
    connect(ui->BitBtn9, &QPushButton::clicked, this, app.Guarded(this, &TForm1::BitBtn9Click));
    connect(ui->BitBtn10, &QPushButton::clicked, this, app.Guarded(this, &TForm1::BitBtn10Click));
    connect(ui->BitBtn11, &QPushButton::clicked, this, app.Guarded(this, &TForm1::BitBtn11Click));
    connect(ui->Button1, &QPushButton::clicked, this, app.Guarded(this, &TForm1::Button1Click));
    connect(ui->CheckBox4, &QCheckBox::toggled, this, app.Guarded(this, &TForm1::CheckBox4Click));
    connect(
        ui->ComboBox1, &QComboBox::activated, this, app.Guarded(this, &TForm1::ComboBox1Change));
    // The shape controls, each telling which it is.
    const auto shape = [this, &app](int control) {
        return [this, &app, control] { app.Run([this, control] { ShapeChange(control); }); };
    };
    connect(ui->ComboBox2, &QComboBox::activated, this, shape(0));
    connect(ui->ComboBox3, &QComboBox::activated, this, shape(1));
    connect(ui->SpinEdit1, &QSpinBox::valueChanged, this, shape(2));
    connect(ui->CheckBox5, &QCheckBox::toggled, this, shape(3));
    // Trimming reads the values again, in the shape shown.
    connect(ui->CheckBox10, &QCheckBox::toggled, this, shape(3));
}

TDialogs& TForm1::Dialogs() const
{
    return FApplication.Dialogs();
}

void TForm1::ShowPage(QWidget* page)
{
    ui->PageControl1->ShowPage(page);
}

bool TForm1::IsEnabledFlag(const QWidget* control)
{
    return !control->testAttribute(Qt::WA_ForceDisabled);
}

void TForm1::FormCreate()
{
    // The window is not on the screen yet: page 1 becomes current without a show handler.
    ui->PageControl1->SetActivePage(ui->TabSheet1);
    CheckPasswordKey();
    dbsrv.Close();
    FProfileFile = ProfileFilePath(FExeDir);
    dbsrv.SetFileName(FileNameBytes(QDir::toNativeSeparators(FProfileFile)));
    dbsrv.Open();
    // What was read, to tell at the end whether another program changed the file meanwhile.
    FProfilesRead = ReadProfileBytes();
    FProfileRowsRead = ProfileRows();
}

QByteArray TForm1::ReadProfileBytes() const
{
    QFile file(FProfileFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<TProfileRow> TForm1::ProfileRows() const
{
    std::vector<TProfileRow> rows;
    if (!dbsrv.Active())
        return rows;
    for (int row = 0; row < dbsrv.RowCount(); ++row) {
        TProfileRow values;
        for (int field = 0; field < dbsrv.FieldCount(); ++field)
            values.push_back(dbsrv.RowValue(row, field));
        rows.push_back(std::move(values));
    }
    return rows;
}

void TForm1::MergeProfilesChangedOnDisk()
{
    if (!dbsrv.Active() || !QFileInfo(FProfileFile).isFile() || ReadProfileBytes() == FProfilesRead)
        return;
    // A row still in edit now is one the end does not keep (blank, or unchanged).
    if (dbsrv.State() == TDataSetState::dsEdit || dbsrv.State() == TDataSetState::dsInsert)
        dbsrv.Cancel();
    // The file as it is now, read as the window reads it, its columns in the window's order.
    TCsvDataSet onDisk;
    onDisk.SetDelimiter(',');
    onDisk.SetFirstLineAsSchema(true);
    onDisk.SetFileMustExist(true);
    onDisk.SetReadOnly(true);
    onDisk.SetColumnCodec("pass", FPasswords);
    onDisk.SetFileName(dbsrv.FileName());
    std::vector<TProfileRow> disk;
    try {
        onDisk.Open();
        for (onDisk.First(); !onDisk.Eof(); onDisk.Next()) {
            TProfileRow values;
            for (int field = 0; field < dbsrv.FieldCount(); ++field) {
                const TField* there = onDisk.FindField(dbsrv.Fields(field).FieldName());
                values.push_back(there ? there->AsString() : std::string());
            }
            disk.push_back(std::move(values));
        }
        onDisk.Close();
    } catch (const EDatabaseError&) {
        // A file that cannot be read as profiles now: writing it is left to closing the table,
        // which says what keeps it from being written, as without a change on disk.
        return;
    }
    const TField* descr = dbsrv.FindField("descr");
    const std::size_t key = descr ? std::size_t(descr->Index()) : 0;
    const std::vector<TProfileRow> merged = MergeProfiles(FProfileRowsRead, ProfileRows(), disk,
        key, [&](const TProfileRow& mine, const TProfileRow&) {
            return Dialogs().Confirm(QStringLiteral("Profili"),
                QStringLiteral(
                    "Il profilo \"%1\" è stato cambiato sia in questa finestra sia nel file dei "
                    "profili %2, da un altro programma o a mano, dopo che la finestra lo ha "
                    "letto.\n\n"
                    "OK salva la versione di questa finestra, Annulla tiene quella del file. Gli "
                    "altri profili aggiunti o cambiati nel file restano comunque.")
                    .arg(FromBytes(key < mine.size() ? mine[key] : std::string()),
                        QDir::toNativeSeparators(FProfileFile)));
        });
    // The table takes the merged rows; closing it writes them, through a temporary file. The
    // rows come whole: nothing fills in a new row's defaults.
    dbsrv.BeforeInsert = nullptr;
    dbsrv.AfterInsert = nullptr;
    while (!dbsrv.IsEmpty()) {
        dbsrv.First();
        dbsrv.Delete();
    }
    for (const TProfileRow& row : merged) {
        dbsrv.Append();
        for (int field = 0; field < dbsrv.FieldCount() && std::size_t(field) < row.size(); ++field)
            dbsrv.Fields(field).SetAsString(row[std::size_t(field)]);
        dbsrv.Post();
    }
}

void TForm1::CheckPasswordKey()
{
    if (const std::optional<std::string> notice = TPasswordCodec::RestrictUserKey())
        Dialogs().Notice(FromBytes(*notice));
    const std::optional<std::string> problem = FPasswords->KeyProblem();
    if (!problem)
        return;
    const QString path = TPasswordCodec::UserKeyPath();
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        Dialogs().Message(QStringLiteral("Errore"), FromBytes(*problem), TMessageKind::Error);
        return;
    }
    if (!Dialogs().Confirm(QStringLiteral("Chiave delle password"),
            FromBytes(*problem)
                + QStringLiteral(
                    "\n\nOK mette da parte quel file, rinominandolo in \"%1.guasto\" "
                    "(o simile), e crea subito una nuova chiave: le password salvate con la "
                    "vecchia andranno digitate di nuovo. Annulla continua senza "
                    "chiave.")
                      .arg(QDir::toNativeSeparators(path))))
        return;
    try {
        TPasswordCodec::SetAsideUserKey();
    } catch (const std::exception& e) {
        Dialogs().Message(QStringLiteral("Errore"), FromBytes(e.what()), TMessageKind::Error);
        return;
    }
    FPasswords->RetryKey();
    if (const std::optional<std::string> again = FPasswords->KeyProblem())
        Dialogs().Message(QStringLiteral("Errore"), FromBytes(*again), TMessageKind::Error);
}

void TForm1::FormDestroy()
{
    if (FDestroyed)
        return;
    FDestroyed = true;
    // The connection follows posts and cancels only while the program runs.
    dbsrv.AfterPost = nullptr;
    dbsrv.AfterCancel = nullptr;
    dbsrv.AfterScroll = nullptr;
    // Every step is tried; the first failure is passed on once both tables are closed.
    std::exception_ptr failure;
    const auto step = [&failure](const std::function<void()>& fn) {
        try {
            fn();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    };
    step([this] {
        if (dbsrv.Active()
            && (dbsrv.State() == TDataSetState::dsEdit
                || dbsrv.State() == TDataSetState::dsInsert)) {
            Datasource2.UpdateRecord();
            if (dbsrv.Modified() && !NewRowIsBlank())
                dbsrv.Post();
        }
    });
    step([this] { MergeProfilesChangedOnDisk(); });
    step([this] { dbsrv.Close(); });
    step([this] {
        DropSourceStream();
        CsvDataSet1.Close();
    });
    if (failure)
        std::rethrow_exception(failure);
}

bool TForm1::NewRowIsBlank()
{
    if (dbsrv.State() != TDataSetState::dsInsert)
        return false;
    // The port and the type are the values a new row gets without the user (dbsrvAfterInsert).
    const TField* port = dbsrv.FindField("port");
    const TField* type = dbsrv.FindField("dbtype");
    for (int i = 0; i < dbsrv.FieldCount(); ++i) {
        const TField& field = dbsrv.Fields(i);
        std::string_view value = field.AsStringView();
        value = value.substr(0, value.find_last_not_of(' ') + 1);
        if (!value.empty() && !(&field == port && value == "0")
            && !(&field == type && value == NewProfileType))
            return false;
    }
    return true;
}

void TForm1::MenuItem3Click()
{
    FForm2->exec();
}

void TForm1::MenuItem4Click()
{
    FApplication.Terminate();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // During the import run the window stays until the run is over, then the program ends.
    if (FApplication.Busy())
        event->ignore();
    else
        event->accept();
    FApplication.Terminate();
}
