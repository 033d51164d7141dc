/*
 * Supplies the window tests with profile files, a direct PostgreSQL connection, a check for cut
 * captions and the base fixture that runs the main window. Lines made by ProfileLine go through
 * StartWithProfiles into the profile file, and only then does StartWindow build the form on the
 * fixture's temporary folder; Click and CurrentPage then find widgets in that form by object name.
 * PgServer and TPgSession both rely on the PG* variables of the environment, so a profile and a
 * session can reach the same server, one through the window and the other beside it.
 */
#include "ui_test_support.h"

#include "profiles/password_codec.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTest>
#include <libpq-fe.h>
#include <unistd.h>

namespace {

// Quotes a value only when it holds a comma or a quote, and doubles the quotes inside: a"b becomes
// "a""b". A line break does not lead to quoting, so values must not hold one.
std::string CsvValue(const std::string& value)
{
    if (value.find_first_of(",\"") == std::string::npos)
        return value;
    std::string quoted = "\"";
    for (char c : value) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

// An unset variable and an empty one both give "", since a std::string must not be built from a
// null pointer.
std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

// The values follow the order of the profile file's header: descr, host, port, user, pass,
// database, dbtype. Each is quoted on its own, so a comma in a password cannot shift the later
// ones.
std::string ProfileLine(const std::string& descr, const std::string& host, const std::string& port,
    const std::string& user, const std::string& pass, const std::string& database,
    const std::string& dbtype)
{
    return CsvValue(descr) + "," + CsvValue(host) + "," + CsvValue(port) + "," + CsvValue(user)
        + "," + CsvValue(pass) + "," + CsvValue(database) + "," + CsvValue(dbtype) + "\r\n";
}

// PGHOST alone decides whether there is a server; without it the result is empty. A missing port
// becomes "0", while the other values may stay empty.
std::optional<TPgServer> PgServer()
{
    if (Env("PGHOST").empty())
        return std::nullopt;
    return TPgServer { Env("PGHOST"), Env("PGPORT").empty() ? "0" : Env("PGPORT"), Env("PGUSER"),
        Env("PGPASSWORD"), Env("PGDATABASE") };
}

std::string TPgServer::Profile(const std::string& descr) const
{
    return ProfileLine(descr, Host, Port, User, Password, Database, "postgresql");
}

struct TPgSession::TPrivate {
    PGconn* Connection = nullptr;
};

TPgSession::TPgSession()
    : d(std::make_unique<TPrivate>())
{
    // libpq takes the PG* variables of the test environment.
    d->Connection = PQconnectdb("client_encoding=UTF8");
    // A failed connection is recorded as a test failure but does not stop the test, as a
    // constructor cannot return a result.
    if (PQstatus(d->Connection) != CONNECTION_OK)
        ADD_FAILURE() << PQerrorMessage(d->Connection);
}

TPgSession::~TPgSession()
{
    // libpq wants this call even when the connection failed, to free the connection object.
    PQfinish(d->Connection);
}

void TPgSession::Exec(const std::string& sql)
{
    PGresult* result = PQexec(d->Connection, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    // A command without rows and a query with rows end in different states, and both count as
    // success.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        ADD_FAILURE() << sql << ": " << PQerrorMessage(d->Connection);
    PQclear(result);
}

// Returns every row as text, with SQL NULL as an empty optional. A failed query is recorded as a
// test failure and gives no rows.
std::vector<std::vector<std::optional<std::string>>> TPgSession::Rows(const std::string& sql)
{
    std::vector<std::vector<std::optional<std::string>>> rows;
    PGresult* result = PQexec(d->Connection, sql.c_str());
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        ADD_FAILURE() << sql << ": " << PQerrorMessage(d->Connection);
    } else {
        for (int r = 0; r < PQntuples(result); ++r) {
            std::vector<std::optional<std::string>> row;
            for (int c = 0; c < PQnfields(result); ++c) {
                // PQgetvalue returns an empty string for NULL, so only this question keeps NULL
                // and '' apart.
                if (PQgetisnull(result, r, c))
                    row.emplace_back();
                else
                    row.emplace_back(std::string(
                        PQgetvalue(result, r, c), std::size_t(PQgetlength(result, r, c))));
            }
            rows.push_back(std::move(row));
        }
    }
    PQclear(result);
    return rows;
}

std::string UniqueTableName(const std::string& stem)
{
    static int counter = 0;
    // The process number keeps test programs running at once on one database apart, and the
    // counter keeps the names within one process apart, as in clienti_4711_1 and clienti_4711_2.
    return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// Lists the captions that need more width than their control has. It compares real widths, so the
// window must have its final layout. Controls of other kinds keep an empty caption and are
// skipped; a label that wraps needs 0, because it can grow in height.
QStringList CutCaptions(const QWidget& window)
{
    QStringList cut;
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        QString caption;
        int needed = 0;
        if (const auto* label = qobject_cast<const QLabel*>(control)) {
            caption = label->text();
            needed = label->wordWrap() ? 0 : label->sizeHint().width();
        } else if (const auto* box = qobject_cast<const QCheckBox*>(control)) {
            caption = box->text();
            needed = box->sizeHint().width();
        } else if (const auto* button = qobject_cast<const QPushButton*>(control)) {
            // A button's hint holds a minimum width beyond its text: the text must fit the
            // part of the button that the style leaves for it.
            caption = button->text();
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = caption;
            const int room = button->style()
                                 ->subElementRect(QStyle::SE_PushButtonContents, &option, button)
                                 .width();
            // The button's width less the room is what the frame takes. With a width of 100, a
            // room of 80 and a text of 85, 105 are needed and the caption counts as cut.
            needed = button->fontMetrics().horizontalAdvance(caption) + button->width() - room;
        } else if (const auto* combo = qobject_cast<const QComboBox*>(control)) {
            // Its longest item, whole, beside the arrow.
            for (int i = 0; i < combo->count(); ++i) {
                const QString item = combo->itemText(i);
                if (combo->fontMetrics().horizontalAdvance(item)
                    > combo->fontMetrics().horizontalAdvance(caption))
                    caption = item;
            }
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = combo->isEditable();
            const QSize text(combo->fontMetrics().horizontalAdvance(caption), combo->height());
            // The style adds its frame and arrow to the bare text size, so the result can be
            // compared with the whole control.
            needed = combo->style()
                         ->sizeFromContents(QStyle::CT_ComboBox, &option, text, combo)
                         .width();
        }
        if (!caption.isEmpty() && needed > control->width())
            cut << control->objectName() + QStringLiteral(": ") + caption
                    + QStringLiteral(" (%1 > %2)").arg(needed).arg(control->width());
    }
    return cut;
}

// Seals a password with a fixed key of its own, so that a program holding a different key cannot
// open it.
std::string SealedWithAnotherKey(std::string_view password)
{
    const TPasswordCodec theirs([] {
        TPasswordCodec::TKey key;
        key.fill(7);
        return key;
    });
    return theirs.Encode(password);
}

TWindowTest::TWindowTest()
{
    EXPECT_TRUE(Folder.isValid());
}

TWindowTest::~TWindowTest()
{
    // The form was built on App and the folder, so it goes first, before the members are
    // destroyed. FormDestroy is not called on this path; a test that needs it uses CloseWindow.
    Form.reset();
}

QString TWindowTest::PathOf(const QString& name) const
{
    return Folder.filePath(name);
}

void TWindowTest::StartWindow()
{
    Form = std::make_unique<TForm1>(App, Folder.path());
    Form->show();
    Form->activateWindow();
    // Waits until the window is active, since focus and key events depend on it.
    EXPECT_TRUE(QTest::qWaitForWindowActive(Form.get()));
}

void TWindowTest::StartWithProfiles(const std::vector<std::string>& lines)
{
    std::string content = ProfileHeader;
    for (const std::string& line : lines)
        content += line;
    // The file has to be written before the form is built on its folder.
    WriteProfiles(content);
    StartWindow();
}

// Closes the window the way the program ends, with the form's own FormDestroy before the object
// goes. With no window it does nothing, so a second call is harmless.
void TWindowTest::CloseWindow()
{
    if (!Form)
        return;
    Form->FormDestroy();
    Form.reset();
}

void TWindowTest::Click(const char* button)
{
    // Qt's click() does nothing on a disabled button, so a press that ought to work should be
    // followed by a check of its effect.
    Find<QAbstractButton>(button)->click();
}

QWidget* TWindowTest::CurrentPage() const
{
    return Find<QTabWidget>("PageControl1")->currentWidget();
}
