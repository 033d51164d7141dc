// Start-up, the main window's layout, the menu and the about box.

#include "profiles/settings.h"
#include "ui/about_box.h"
#include "ui/panel.h"
#include "ui_test_support.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

namespace {

// Tests on this fixture call StartWindow() themselves, because what is on disk at that moment
// decides the outcome. They write the profile file first, or leave it out on purpose.
class StartUp : public TWindowTest { };

TEST_F(StartUp, WithAProfileFileOpensOnPageOneReadyAndSilent)
{
    // The two rows differ in every field, so a value taken from the wrong row shows up in the
    // checks below, which expect the first row throughout.
    WriteProfiles(std::string(ProfileHeader)
        + ProfileLine("Uno", "db1.example", "5433", "anna", "pw1", "vendite", "postgresql")
        + ProfileLine("Due", "db2.example", "0", "bruno", "pw2", "acquisti", "mssql"));
    StartWindow();

    EXPECT_TRUE(Dialogs.Shown.empty());
    EXPECT_EQ(CurrentPage(), Find("TabSheet1"));
    const auto* pages = Find<QTabWidget>("PageControl1");
    EXPECT_EQ(pages->tabBar()->currentIndex(), 0);
    EXPECT_EQ(Find<TPanel>("MsgPanel")->caption(), QStringLiteral("Pronto"));
    // isEnabled() does not depend on visibility, so buttons on pages that are not showing can be
    // checked without switching to them.
    EXPECT_FALSE(Find("BitBtn3")->isEnabled());
    EXPECT_TRUE(Find("BitBtn7")->isEnabled());
    EXPECT_TRUE(Find("BitBtn6")->isEnabled());
    EXPECT_TRUE(Find("BitBtn9")->isEnabled());
    // The first profile is applied without connecting.
    EXPECT_EQ(Form->dbsrv.RecordCount(), 2);
    EXPECT_EQ(Form->DbConnection1.HostName(), "db1.example");
    // The port is text in the file and a number in the connection: "5433" must arrive as 5433.
    EXPECT_EQ(Form->DbConnection1.Port(), 5433);
    EXPECT_EQ(Form->DbConnection1.User(), "anna");
    EXPECT_EQ(Form->DbConnection1.Password(), "pw1");
    EXPECT_EQ(Form->DbConnection1.Database(), "vendite");
    EXPECT_EQ(Form->DbConnection1.Protocol(), "postgresql");
    EXPECT_FALSE(Form->DbConnection1.Connected());
    EXPECT_EQ(Find<QLineEdit>("DBEdit1")->text(), QStringLiteral("Uno"));
    EXPECT_EQ(Find<QComboBox>("DBComboBox1")->currentText(), QStringLiteral("postgresql"));
}

TEST_F(StartUp, WithoutAProfileFileReportsTheMissingColumnAndCreatesTheFileEmpty)
{
    StartWindow();

    // This has to be an ASSERT: the next lines read Shown[0], which does not exist if no box
    // appeared.
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Kind, TShownDialog::ErrorBox);
    // Only the start of the message is compared, so whatever follows "Press OK" is left open. The
    // whole text is printed on failure.
    EXPECT_TRUE(Dialogs.Shown[0].Text.startsWith(
        QStringLiteral("dbsrv : Field not found : \"descr\".\r\rPress OK")))
        << Dialogs.Shown[0].Text.toStdString();
    EXPECT_TRUE(QFile::exists(ProfilePath()));
    // size() also gives 0 for a file that does not exist, so this says something only together
    // with the exists() check before it.
    EXPECT_EQ(QFile(ProfilePath()).size(), 0);
    EXPECT_FALSE(App.Halted());
    EXPECT_EQ(CurrentPage(), Find("TabSheet1"));
    // The dataset stays open even though a column is missing; the error box does not undo the
    // opening.
    EXPECT_TRUE(Form->dbsrv.Active());
    // Nothing was applied: the connection keeps its start-up settings.
    EXPECT_EQ(Form->DbConnection1.Protocol(), "postgresql-8");
    EXPECT_EQ(Form->DbConnection1.HostName(), "");

    // Closing is part of the test: the size is read again afterwards to show that shutting down
    // writes neither a header nor a row into the empty file.
    CloseWindow();
    EXPECT_EQ(QFile(ProfilePath()).size(), 0);
}

TEST_F(StartUp, CancelInTheErrorBoxEndsTheProgram)
{
    // The answer is queued before the start because the box comes up inside StartWindow(). There
    // is no profile file here, so it is the same missing-column error as in the test above, which
    // queues no answer and does not halt.
    Dialogs.Answers = { false };
    StartWindow();
    EXPECT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_TRUE(App.Halted());
}

TEST_F(StartUp, ColumnsInAnyOrderAndCaseAreFound)
{
    // Values are matched to fields by heading, not by position. HOST is the fifth heading here, so
    // the fifth value, srv\inst, becomes the host name. The doubled backslash is C++ escaping: the
    // file holds a single one, and it must come through unchanged.
    WriteProfiles("dbtype,PASS,user,port,HOST,descr,database\r\n"
                  "mssql,pw,sa,1433,srv\\inst,Prova,magazzino\r\n");
    StartWindow();
    EXPECT_TRUE(Dialogs.Shown.empty());
    EXPECT_EQ(Form->DbConnection1.HostName(), "srv\\inst");
    EXPECT_EQ(Form->DbConnection1.Protocol(), "mssql");
    EXPECT_EQ(Form->DbConnection1.Database(), "magazzino");
    EXPECT_EQ(Form->DbConnection1.Port(), 1433);
}

// Every test here begins with the window already open on a file with one valid profile.
class Layout : public TWindowTest {
protected:
    void SetUp() override
    {
        // The file must be written before the window starts. Without it the start raises the
        // missing-column box, and the test that expects Dialogs.Shown to be empty would fail.
        WriteProfiles(
            std::string(ProfileHeader) + ProfileLine("Uno", "h", "0", "u", "p", "d", "mssql"));
        StartWindow();
    }
};

TEST_F(Layout, PagesMenuAndCaptions)
{
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Rowferry"));
    EXPECT_EQ(Form->centralWidget()->size(), QSize(688, 501));
    const auto* pages = Find<QTabWidget>("PageControl1");
    // The loop below dereferences widget(i) up to index 3, so a wrong page count must stop the
    // test here.
    ASSERT_EQ(pages->count(), 4);
    const QStringList captions = { QStringLiteral("Server"), QStringLiteral("Sorgente"),
        QStringLiteral("Destinazione"), QStringLiteral("Importazione") };
    const char* sheets[] = { "TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4" };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pages->tabText(i), captions[i]);
        EXPECT_EQ(pages->widget(i)->objectName(), QString::fromLatin1(sheets[i]));
    }

    const QList<QAction*> menus = Form->menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("File"));
    EXPECT_EQ(menus[0]->menu()->actions().value(0)->text(), QStringLiteral("Esci"));
    EXPECT_EQ(menus[1]->text(), QStringLiteral("?"));
    EXPECT_EQ(menus[1]->menu()->actions().value(0)->text(), QStringLiteral("Informazioni"));

    // Several buttons share a caption ("Avanti" appears three times), so they are looked up by
    // object name, and the name is printed to tell which one failed.
    const std::pair<const char*, const char*> texts[]
        = { { "BitBtn1", "Avanti" }, { "BitBtn8", "Test connessione" },
              { "Button1", "Seleziona file .CSV da importare" }, { "BitBtn2", "Indietro" },
              { "BitBtn3", "Avanti" }, { "BitBtn4", "Indietro" }, { "BitBtn5", "Avanti" },
              { "BitBtn6", "Indietro" }, { "BitBtn7", "Importa" }, { "BitBtn9", "Nuovo" } };
    for (const auto& [name, text] : texts)
        EXPECT_EQ(Find<QPushButton>(name)->text(), QString::fromUtf8(text)) << name;
    const std::pair<const char*, const char*> labels[] = { { "Label3", "Descrizione connessione" },
        { "Label4", "Host (\\istanza se necessario)" }, { "Label5", "Porta (0=pred)" },
        { "Label6", "Utente" }, { "Label7", "Password" }, { "Label8", "Database" },
        { "Label9", "Schema" }, { "Label11", "Tipo DB" }, { "Label10", "Anteprima sorgente csv" },
        { "Label12", "File:" }, { "Label1", "Nome tabella destinazione" } };
    for (const auto& [name, text] : labels)
        EXPECT_EQ(Find<QLabel>(name)->text(), QString::fromUtf8(text)) << name;
    EXPECT_EQ(
        Find<QCheckBox>("CheckBox2")->text(), QStringLiteral("Creare la tabella di destinazione"));
    EXPECT_TRUE(Find<QCheckBox>("CheckBox2")->isChecked());
    EXPECT_EQ(Find<QCheckBox>("CheckBox1")->text(),
        QStringLiteral(
            "Se esiste già e contiene records, svuota la tabella prima di copiare i records"));
    EXPECT_FALSE(Find<QCheckBox>("CheckBox1")->isChecked());
    EXPECT_EQ(Find<QCheckBox>("CheckBox4")->text(),
        QStringLiteral("Caricamento rapido (tutto o niente)"));
    EXPECT_FALSE(Find<QCheckBox>("CheckBox4")->isChecked());
    EXPECT_EQ(Find<QLineEdit>("DBEdit5")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(Find<QLineEdit>("DBEdit7")->isReadOnly());
    EXPECT_TRUE(Find<QPlainTextEdit>("Memo3")->font().fixedPitch());
    // The entries are gathered into one list so that a single comparison covers their text, their
    // number and their order.
    QStringList items;
    for (int i = 0; i < Find<QComboBox>("DBComboBox1")->count(); ++i)
        items << Find<QComboBox>("DBComboBox1")->itemText(i);
    EXPECT_EQ(items,
        (QStringList { QStringLiteral("mssql"), QStringLiteral("postgresql"),
            QStringLiteral("postgresql-7"), QStringLiteral("postgresql-8") }));
    // With editing off, the user can pick only one of the four names above and cannot type
    // another.
    EXPECT_FALSE(Find<QComboBox>("DBComboBox1")->isEditable());
}

TEST_F(Layout, EveryCaptionFitsItsControl)
{
    // CutCaptions() returns one entry for each problem, and the failure message prints them one
    // per line.
    const QStringList cut = CutCaptions(*Form);
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Layout, TabOrderFollowsThePages)
{
    // The list is the expected Tab sequence across all the pages. A control added to the window or
    // moved in the sequence needs the same change here, or the pair around it fails.
    const char* order[] = { "BitBtn1", "DBGrid2", "DBEdit1", "DBEdit2", "DBEdit3", "DBEdit4",
        "DBEdit5", "DBEdit6", "DBEdit7", "BitBtn8", "DBComboBox1", "BitBtn14", "Button1",
        "ComboBox1", "ComboBox2", "ComboBox3", "SpinEdit1", "CheckBox5", "CheckBox10", "DBGrid1", "Memo4",
        "ComboBox4", "ComboBox5", "BitBtn2", "BitBtn3", "Edit1", "ComboBox6", "BitBtn4", "BitBtn5",
        "CheckBox2", "CheckBox1", "CheckBox3", "CheckBox4", "CheckBox6", "CheckBox8", "StringGrid1",
        "BitBtn6", "BitBtn7", "Memo3", "Memo5", "BitBtn12", "BitBtn13", "BitBtn9" };
    // Each control's next focusable control in the chain is the next one listed.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        QWidget* control = Find(order[i]);
        // Qt's focus chain also holds widgets that never take focus, such as labels, so the direct
        // successor is often not the next Tab stop and the loop below has to skip ahead.
        QWidget* next = control->nextInFocusChain();
        // A spin box's own line edit comes after it in the chain: a part of the same control.
        while (next && (next->focusPolicy() == Qt::NoFocus || next->parentWidget() == control))
            next = next->nextInFocusChain();
        ASSERT_NE(next, nullptr);
        // Widgets inside a control (a grid's viewport) belong to it.
        while (next->parentWidget() && next->objectName().isEmpty())
            next = next->parentWidget();
        // EXPECT lets the loop go on after a mismatch, so one run reports each break in the order,
        // with the control it comes after.
        EXPECT_EQ(next->objectName(), QString::fromLatin1(order[i + 1])) << "after " << order[i];
    }
}

TEST_F(Layout, EditsListsAndBoxesAreNamedByTheirVisibleText)
{
    const std::pair<const char*, const char*> named[] = { { "DBEdit1", "Descrizione connessione" },
        { "DBEdit2", "Host (\\istanza se necessario)" }, { "DBEdit3", "Porta (0=pred)" },
        { "DBEdit4", "Utente" }, { "DBEdit5", "Password" }, { "DBEdit6", "Database" },
        { "DBEdit7", "Schema" }, { "DBComboBox1", "Tipo DB" },
        { "Edit1", "Nome tabella destinazione" }, { "DBGrid1", "Anteprima sorgente csv" },
        { "DBGrid2", "Lista connessioni preferite" }, { "Memo3", "Riepilogo operazioni" },
        { "CheckBox2", "Creare la tabella di destinazione" },
        { "CheckBox1",
            "Se esiste già e contiene records, svuota la tabella prima di copiare i records" },
        { "CheckBox6", "Usa i tipi riconosciuti (numeri e date)" },
        { "CheckBox8", "Arrotonda i decimali in più" },
        { "CheckBox10", "Togli gli spazi all'inizio e alla fine dei valori" },
        { "StringGrid1", "Colonne della destinazione" }, { "ComboBox4", "Numeri:" },
        { "ComboBox5", "Date:" }, { "ComboBox6", "Modalità" }, { "Memo5", "Riga di comando" } };
    for (const auto& [name, text] : named) {
        // Qt keeps this interface in its own cache, so it must not be deleted here.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(Find(name));
        ASSERT_NE(accessible, nullptr) << name;
        // The name, or (for a drop-down list on Linux, whose name is its value) the label that
        // the control is labelled by.
        QStringList names { accessible->text(QAccessible::Name) };
        for (const auto& [label, relation] : accessible->relations(QAccessible::Label))
            names << label->text(QAccessible::Name);
        // One match is enough: either the control's own name or the name of a label tied to it.
        EXPECT_TRUE(names.contains(QString::fromUtf8(text))) << name;
    }
}

TEST_F(Layout, ButtonsKeepToTheBottomRightAndTheGridGrows)
{
    auto* page = Find("TabSheet2");
    // A stacked page gets its geometry when it is current, so it has to be shown before any
    // distance is measured.
    Find<QTabWidget>("PageControl1")->setCurrentWidget(page);
    auto* next = Find("BitBtn3");
    auto* grid = Find("DBGrid1");
    auto* bar = Find("ProgressBar1");
    // right() is x + width - 1, so this is one more than the real gap. That does no harm, as it is
    // only compared with the same expression after the resize.
    const int nextRight = page->width() - next->geometry().right();
    const int nextBottom = page->height() - next->geometry().bottom();
    const int gridWidth = grid->width();
    Form->resize(Form->width() + 100, Form->height() + 60);
    // Layouts are recalculated through posted events, so these must run before the new geometry is
    // read.
    QApplication::processEvents();
    EXPECT_EQ(page->width() - next->geometry().right(), nextRight);
    EXPECT_EQ(page->height() - next->geometry().bottom(), nextBottom);
    EXPECT_EQ(next->size(), QSize(75, 37));
    // The grid takes the whole 100 pixels of extra width, while the button above keeps its size
    // and only moves.
    EXPECT_EQ(grid->width(), gridWidth + 100);
    EXPECT_EQ(bar->x(), 476);
    // The left edge stays at 476 and the right gap at 4, so the bar stretches. The -1 makes up for
    // right(): in a parent 800 wide, a bar ending at right() 795 gives 800 - 795 - 1 = 4.
    EXPECT_EQ(bar->parentWidget()->width() - bar->geometry().right() - 1, 4);
}

TEST_F(Layout, EsciEndsTheMessageLoopWithExitCodeZero)
{
    // exec() blocks, so the menu choice is queued beforehand and runs once the loop has started.
    // If the action did not end the loop, exec() would not return and the test would hang.
    QTimer::singleShot(
        0, Form.get(), [this] { Form->menuBar()->actions()[0]->menu()->actions()[0]->trigger(); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(Dialogs.Shown.empty());
}

TEST_F(Layout, InformazioniShowsTheSameAboutBoxModally)
{
    QAction* about = Form->menuBar()->actions()[1]->menu()->actions()[0];
    std::vector<QDialog*> seen;
    for (int i = 0; i < 2; ++i) {
        // trigger() does not return while the modal box is open, so the closing step is queued
        // first and runs in the box's own event loop. Capturing by reference is fine because seen
        // outlives both rounds.
        QTimer::singleShot(0, Form.get(), [&] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // The pointer is stored even when it is null, so a box that is not modal shows up as a
            // mismatch below.
            seen.push_back(box);
            if (box)
                box->close();
        });
        about->trigger();
    }
    ASSERT_EQ(seen.size(), 2u);
    // Both rounds must give the very object that Form2() returns, which shows that closing the box
    // does not replace it with a new one.
    EXPECT_EQ(seen[0], &Form->Form2());
    EXPECT_EQ(seen[1], &Form->Form2());
}

// QDesktopServices calls a URL handler by slot name, which needs a QObject with Q_OBJECT. As the
// class is defined in a .cpp file, the .moc include at the end is needed to compile its
// meta-object code.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Opened;
public slots:
    // The name must match the "Open" string given to setUrlHandler(), which is looked up at run
    // time, so the compiler will not notice a rename.
    void Open(const QUrl& url) { Opened << url; }
};

TEST(AboutBox, TextsPictureAndTheLink)
{
    TForm2 box;
    EXPECT_EQ(box.windowTitle(), QStringLiteral("ZOLT Rowferry"));
    EXPECT_EQ(box.size(), QSize(252, 161));
    EXPECT_EQ(
        box.findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("ZOLT Rowferry"));
    EXPECT_TRUE(box.findChild<QLabel*>(QStringLiteral("Label1"))->font().bold());
    EXPECT_EQ(
        box.findChild<QLabel*>(QStringLiteral("Label4"))->text(), QStringLiteral("Vers. 1.0"));
    EXPECT_TRUE(box.findChild<QLabel*>(QStringLiteral("Label3"))
                    ->text()
                    .startsWith(QString::fromUtf8(settings::MakerName)));
    auto* link = box.findChild<QLabel*>(QStringLiteral("Label2"));
    // The label shows the address without a scheme; the full URL that a click opens is checked
    // separately below.
    EXPECT_EQ(link->text(), QStringLiteral("www.zolt.example"));
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    auto* image = box.findChild<QLabel*>(QStringLiteral("Image1"));
    EXPECT_EQ(image->size(), QSize(29, 31));
    EXPECT_FALSE(image->pixmap().isNull());

    UrlCatcher catcher;
    // While this handler is set, https links go to the catcher instead of the desktop's browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "Open");
    QTest::mouseClick(link, Qt::LeftButton);
    // The handler is removed while catcher still exists, as Qt does not own it and it is a local
    // object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Comparing the whole list also fails if one click opens the link twice.
    EXPECT_EQ(catcher.Opened, QList<QUrl> { QUrl(QString::fromUtf8(settings::SiteUrl)) });
    // With nobody to open it, the click goes unnoticed.
    QTest::mouseClick(link, Qt::LeftButton);
}

} // namespace

#include "main_window_test.moc"
