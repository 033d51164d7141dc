// Saves a picture of each page of the main window, and of the about box, into the folder given
// as the one argument, for the documentation, and fails when a caption does not fit. A tool of the
// test tree: it fills the pages with two sample profiles and the example source file through the
// window's own handlers.

#include "recording_dialogs.h"
#include "ui/about_box.h"
#include "ui/application.h"
#include "ui/db_grid.h"
#include "ui/main_window.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

namespace {

void Settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
}

bool Save(QWidget* widget, const QString& path)
{
    Settle();
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir output(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir folder;
    QFile profiles(folder.filePath(QStringLiteral("servers.csv")));
    profiles.open(QIODevice::WriteOnly);
    profiles.write("descr,host,port,user,pass,database,dbtype\r\n"
                   "Magazzino (PostgreSQL),db.magazzino.example,5432,rowferry,segreta,magazzino,"
                   "postgresql\r\n"
                   "Contabilit\xC3\xA0 (SQL Server),sql01\\CONTABILITA,0,sa,segreta,contabilita,"
                   "mssql\r\n");
    profiles.close();

    TRecordingDialogs dialogs;
    dialogs.Files.push_back(QStringLiteral(ROWFERRY_EXAMPLE_SOURCE));
    TApplication application(dialogs);
    TForm1 form(application, folder.path());
    form.show();
    const auto find
        = [&form](const char* name) { return form.findChild<QWidget*>(QString::fromLatin1(name)); };
    const auto click
        = [&](const char* name) { qobject_cast<QAbstractButton*>(find(name))->click(); };

    bool saved = Save(&form, output.filePath(QStringLiteral("page1-server.png")));
    click("BitBtn1");
    click("Button1");
    saved = Save(&form, output.filePath(QStringLiteral("page2-sorgente.png"))) && saved;
    click("BitBtn3");
    qobject_cast<QLineEdit*>(find("Edit1"))->setText(QStringLiteral("clienti"));
    saved = Save(&form, output.filePath(QStringLiteral("page3-destinazione.png"))) && saved;
    click("BitBtn5");
    saved = Save(&form, output.filePath(QStringLiteral("page4-importazione.png"))) && saved;
    form.Form2().show();
    saved = Save(&form.Form2(), output.filePath(QStringLiteral("about.png"))) && saved;
    form.Form2().hide();
    // Page 2 over a file read in pieces, as a large one is: the bar beside the rows spans every
    // record.
    {
        QFile large(folder.filePath(QStringLiteral("movimenti.csv")));
        large.open(QIODevice::WriteOnly);
        large.write("data;conto;importo;descrizione\r\n");
        for (int i = 1; i <= 60000; ++i)
            large.write(QStringLiteral("%1/%2/2026;%3;%4,%5;Movimento %6\r\n")
                            .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                            .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                            .arg(1000 + i % 37)
                            .arg(i % 900)
                            .arg(i % 100, 2, 10, QLatin1Char('0'))
                            .arg(i)
                            .toUtf8());
        large.close();
        TForm1::SetPiecedFiles(1 << 10, 64 << 10);
        qobject_cast<QTabWidget*>(find("PageControl1"))->setCurrentIndex(1);
        dialogs.Files.push_back(large.fileName());
        click("Button1");
        auto* grid = form.findChild<TDBGrid*>(QStringLiteral("DBGrid1"));
        grid->ShowRecord(41999);
        saved = Save(&form, output.filePath(QStringLiteral("page2-grande.png"))) && saved;
    }
    // Every caption whole, at whatever scale the pictures are drawn (QT_SCALE_FACTOR).
    for (const QWidget* window : std::initializer_list<const QWidget*> { &form, &form.Form2() }) {
        for (const QString& cut : CutCaptions(*window)) {
            std::fprintf(stderr, "caption cut: %s\n", qPrintable(cut));
            saved = false;
        }
    }
    if (!dialogs.Shown.empty() && dialogs.Shown.back().Kind != TShownDialog::OpenFile) {
        std::fprintf(stderr, "unexpected message: %s\n", qPrintable(dialogs.Shown.back().Text));
        saved = false;
    }
    return saved ? 0 : 1;
}
