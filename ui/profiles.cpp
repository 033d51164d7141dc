// The profile editor of page 1: applying the current profile to the connection, new profiles,
// and the connection test.

#include "porting/connection_advice.h"
#include "porting/import_engine.h"
#include "profiles/password_codec.h"
#include "profiles/text.h"
#include "ui/application.h"
#include "ui/background.h"
#include "ui/main_window.h"
#include "ui_main_window.h"

#include <QScopeGuard>

// Copies the current profile into the connection, in this order; a failure stops the sequence
// where it happens, with the settings before it already replaced.
void TForm1::dbsrvAfterScroll()
{
    DbConnection1.Disconnect();
    porting::ApplyProfile(dbsrv, DbConnection1);
}

const char* const TForm1::NewProfileType = "postgresql";

void TForm1::dbsrvBeforeInsert() { }

void TForm1::dbsrvAfterInsert()
{
    dbsrv.FieldByName("port").SetAsInteger(0);
    // The kind most profiles are: "Test connessione" works at once with a host filled in.
    if (TField* type = dbsrv.FindField("dbtype"))
        type->SetAsString(NewProfileType);
    ui->DBEdit1->setFocus();
}

// A posted profile, or an abandoned edit or new row, is applied again, so the connection
// always holds the profile that the summary names. An empty table has no profile to apply.
void TForm1::dbsrvAfterPost()
{
    if (!dbsrv.IsEmpty())
        dbsrvAfterScroll();
}

void TForm1::dbsrvAfterCancel()
{
    if (!dbsrv.IsEmpty())
        dbsrvAfterScroll();
}

void TForm1::CheckPasswordReadable() const
{
    FPasswords->CheckReadable(DbConnection1.Password());
}

void TForm1::BitBtn8Click()
{
    try {
        // What the user typed in an edit that still has the focus counts as shown.
        Datasource2.UpdateRecord();
        dbsrvAfterScroll();
        CheckPasswordReadable();
        // A silent host can keep the connect waiting for its whole time limit: the window
        // keeps painting meanwhile, its pages off so that nothing changes the connection.
        TApplication::TBusy busy(FApplication);
        ui->PageControl1->setEnabled(false);
        const auto enable = qScopeGuard([this] { ui->PageControl1->setEnabled(true); });
        RunInBackground([this] { DbConnection1.Connect(); });
    } catch (const EDatabaseError& e) {
        // What the common causes mean comes first, in Italian; the server's own words after.
        const std::string advice = porting::ConnectionAdvice(e.what());
        Dialogs().Message(QStringLiteral("Error"),
            (advice.empty()
                    ? QString()
                    : QStringLiteral("Connessione non riuscita: %1.\n\n").arg(FromBytes(advice)))
                + QStringLiteral("A database error has occurred. Technical error message: ")
                + FromBytes(porting::PlainText(e.what())),
            TMessageKind::Error);
        ui->Edit1->clear();
        return;
    }
    Dialogs().Message(
        QStringLiteral("Test"), QStringLiteral("Connessione riuscita "), TMessageKind::Information);
}
