// What the program says about its profile file: the version text, the about box and the window
// that opens it.

#include "profiles/profile_location.h"
#include "ui/about_box.h"
#include "ui/program.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>

namespace {

// A program folder and a home folder of their own.
class ProfileFile : public ::testing::Test {
protected:
    // Where the version text places the profile file for a program that runs from Bin: in that
    // folder, not in the home folder.
    QString Beside() const { return Bin.filePath(QStringLiteral("servers.csv")); }

    QTemporaryDir Bin;
    THomeFolder Home;
};

// Nothing is written to Bin first, so an existing empty folder is enough for the path to lie
// beside the program.
TEST_F(ProfileFile, VersionTextNamesTheProgramAndTheProfileFile)
{
    EXPECT_EQ(VersionText(Bin.path()),
        QStringLiteral("ZOLT Rowferry 1.0.1.2\nProfili: ") + QDir::toNativeSeparators(Beside())
            + QLatin1Char('\n'));
}

// The label shows a shortened path while the tooltip keeps the full one, checked with a path
// inside the home folder and with one outside it.
TEST_F(ProfileFile, TheAboutBoxNamesTheProfileFileShortenedToFit)
{
    TForm2 box;
    auto* line = box.findChild<QLabel*>(QStringLiteral("Label5"));
    ASSERT_NE(line, nullptr);
    const QString deep = QDir(Home.Path()).filePath(QStringLiteral(".config/rowferry/servers.csv"));
    box.ShowProfileFile(deep);
    EXPECT_EQ(line->toolTip(), deep);
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("Profili: ~")));
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("servers.csv")));
    EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());

    const QString longPath = QStringLiteral("/srv/condivisa/uffici/amministrazione/contabilità/"
                                            "strumenti/rowferry/servers.csv");
    // Outside the home folder there is no "~" to save room, so the middle gives way and the file
    // name stays readable.
    box.ShowProfileFile(longPath);
    EXPECT_EQ(line->toolTip(), longPath);
    EXPECT_TRUE(line->text().contains(QChar(0x2026))); // the middle left out
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("servers.csv")));
    EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
}

class WindowProfileFile : public TWindowTest {
protected:
    THomeFolder Home;
};

TEST_F(WindowProfileFile, TheWindowOpensTheChosenFileAndTheAboutBoxNamesIt)
{
    StartWithProfiles({});
    EXPECT_TRUE(Dialogs.Shown.empty());
    EXPECT_EQ(Form->ProfileFile(), ProfilePath());
    // The data set takes the path as encoded bytes with native separators, hence the conversion
    // before comparing.
    EXPECT_EQ(Form->dbsrv.FileName(),
        QFile::encodeName(QDir::toNativeSeparators(ProfilePath())).toStdString());
    EXPECT_EQ(Form->Form2().findChild<QLabel*>(QStringLiteral("Label5"))->toolTip(),
        QDir::toNativeSeparators(ProfilePath()));
}

// The path falls back to the user's configuration folder, and a first start there yields an open
// list of no records, not an error.
TEST_F(WindowProfileFile, AnInstalledProgramsFirstStartOpensAnEmptyListSilently)
{
    // The executable's folder cannot take the file (here: it does not exist).
    Form = std::make_unique<TForm1>(App, Folder.filePath(QStringLiteral("bin")));
    const QString inConfig = UserConfigFolder() + QStringLiteral("/servers.csv");
    EXPECT_EQ(Form->ProfileFile(), inConfig);
    EXPECT_TRUE(Dialogs.Shown.empty());
    EXPECT_TRUE(Form->dbsrv.Active());
    EXPECT_EQ(Form->dbsrv.RecordCount(), 0);
}

} // namespace
