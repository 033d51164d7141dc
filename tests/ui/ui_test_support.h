#pragma once

// What the window tests share: a temporary folder standing for the executable's folder, the
// recording dialogs, the main window built on them, and access to the test PostgreSQL server.

#include "profiles_test_support.h"
#include "recording_dialogs.h"
#include "ui/application.h"
#include "ui/main_window.h"

#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One profile line of servers.csv (columns descr,host,port,user,pass,database,dbtype).
std::string ProfileLine(const std::string& descr, const std::string& host, const std::string& port,
    const std::string& user, const std::string& pass, const std::string& database,
    const std::string& dbtype);
// A password as another user's key seals it: this user's program cannot open it.
std::string SealedWithAnotherKey(std::string_view password);

// The test server that scripts/test starts, from PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE.
struct TPgServer {
    std::string Host, Port, User, Password, Database;
    // A profile line for it.
    std::string Profile(const std::string& descr) const;
};
std::optional<TPgServer> PgServer();

#define SKIP_WITHOUT_POSTGRESQL()                                                                  \
    if (!PgServer())                                                                               \
    GTEST_SKIP() << "PGHOST is not set: scripts/test runs the tests with a PostgreSQL server"

// A plain libpq session on the test server, to prepare and read back tables.
class TPgSession {
public:
    TPgSession();
    ~TPgSession();
    void Exec(const std::string& sql);
    // Every row of the result, values as text (nothing for NULL).
    std::vector<std::vector<std::optional<std::string>>> Rows(const std::string& sql);

private:
    struct TPrivate;
    std::unique_ptr<TPrivate> d;
};

// A table name no other test process uses.
std::string UniqueTableName(const std::string& stem);

// The labels, check boxes, buttons and drop-down lists (their longest item) of the window whose
// caption does not fit their width in the current font, each as "name: caption".
QStringList CutCaptions(const QWidget& window);

class TWindowTest : public ::testing::Test {
protected:
    TWindowTest();
    ~TWindowTest() override;

    QString PathOf(const QString& name) const;
    QString ProfilePath() const { return PathOf(QStringLiteral("servers.csv")); }
    void WriteProfiles(std::string_view content) { WriteBytes(ProfilePath(), content); }
    std::string ReadProfiles() const { return ReadBytes(ProfilePath()); }

    // Builds the main window over the folder (FormCreate runs inside) and shows it.
    void StartWindow();
    // The same on a profile file holding the header and these profile lines.
    void StartWithProfiles(const std::vector<std::string>& lines);
    // The program's end: FormDestroy, then the window goes.
    void CloseWindow();

    template <class W = QWidget> W* Find(const char* name) const
    {
        W* widget = Form->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void Click(const char* button);
    QWidget* CurrentPage() const;

    QTemporaryDir Folder;
    TRecordingDialogs Dialogs;
    TApplication App { Dialogs };
    std::unique_ptr<TForm1> Form;
};
