// The data-aware controls over a plain table: the grid's model (checked by Qt's model tester),
// the grid's keys and focus rules, and the navigator's enabled states.

#include "recording_dialogs.h"
#include "ui/application.h"
#include "ui/data_source.h"
#include "ui/db_edit.h"
#include "ui/db_grid.h"
#include "ui/db_navigator.h"
#include "ui_test_support.h"

#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Global because a Qt message handler is a plain function and cannot carry a test's state.
QStringList ModelWarnings;

// What the model tester reports; the platform's own warnings are not the model's.
void CollectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The category may be null, so it is tested before the comparison. While this handler is
    // installed, messages that fail the filter are dropped.
    if (type != QtDebugMsg && type != QtInfoMsg && context.category
        && QByteArrayView(context.category) == "qt.modeltest")
        ModelWarnings << message;
}

// Member order matters: Window comes after Table, App and Source, so the controls it owns are
// destroyed while the source they watch still exists. Grid, Other and Navigator are plain pointers
// because Window, as their parent, deletes them.
class DataControls : public ::testing::Test {
protected:
    DataControls()
    {
        auto* layout = new QVBoxLayout(&Window);
        Grid = new TDBGrid(&Window);
        Other = new QLineEdit(&Window);
        Navigator = new TDBNavigator(&Window);
        layout->addWidget(Grid);
        layout->addWidget(Other);
        layout->addWidget(Navigator);
        Table.SetName("CsvDataSet1");
        Table.SetDelimiter(';');
        Table.SetFirstLineAsSchema(true);
        // Counting the events also reveals a cursor that moved and came back, which comparing
        // CurrentRow alone would miss.
        Table.AfterScroll = [this](TLineDataSet&) { ++Scrolls; };
    }

    void Open(std::string_view content)
    {
        // Each call writes a new file, source1.csv, then source2.csv, and closes the table before
        // giving it the new name. A test can therefore swap records and columns while the controls
        // stay attached. The first line names the columns: "a;b\n1;x\n" gives fields a and b and
        // one record.
        const QString path = Folder.filePath(QStringLiteral("source%1.csv").arg(++Files));
        WriteBytes(path, content);
        Table.Close();
        Table.SetFileName(path.toStdString());
        Table.Open();
    }

    void Show()
    {
        Grid->SetDataSource(&Source);
        Navigator->SetDataSource(&Source);
        Window.resize(500, 400);
        Window.show();
        Window.activateWindow();
        // Keyboard focus needs an active window, so the key tests depend on this wait. A failed
        // ASSERT here leaves only this function, not the calling test.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
    }

    // Built afresh for each use, because a plain QModelIndex must not be kept across changes to
    // the model.
    QModelIndex Cell(int row, int column) const { return Grid->model()->index(row, column); }

    QTemporaryDir Folder;
    int Files = 0;
    int Scrolls = 0;
    TRecordingDialogs Dialogs;
    TApplication App { Dialogs };
    TCsvDataSet Table;
    TDataSource Source { Table, App };
    QWidget Window;
    TDBGrid* Grid;
    QLineEdit* Other;
    TDBNavigator* Navigator;
};

TEST_F(DataControls, TheModelStaysConsistentThroughEveryTableOperation)
{
    ModelWarnings.clear();
    // The handler applies to the whole process. The previous one returns only after the inner
    // block, when the tester is gone and can report nothing more.
    const QtMessageHandler previous = qInstallMessageHandler(CollectWarnings);
    {
        Open("a;b\n1;x\n2;y\n3;z\n");
        Show();
        // Warning mode makes the tester log a broken rule and carry on, so one run collects them
        // all for the final check.
        QAbstractItemModelTester tester(
            Grid->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
        // The steps cover a posted insert, a cancelled edit, an appended row withdrawn, a deletion
        // at the end and moves made while the controls are disabled.
        Table.Next();
        Table.Insert();
        Table.FieldByName("a").SetAsString("new");
        Table.Post();
        Table.Edit();
        Table.FieldByName("b").SetAsString("changed");
        Table.Cancel();
        Table.Append();
        Table.Cancel();
        Table.Last();
        Table.Delete();
        Table.DisableControls();
        Table.First();
        Table.Next();
        Table.EnableControls();
        // Going from two columns to three, then to a closed table, then to one column without
        // records tests changes of the model's shape, not just of its rows.
        Open("c;d;e\n7;8;9\n");
        Table.Close();
        Open("only\n");
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(ModelWarnings.isEmpty()) << ModelWarnings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(DataControls, TheGridShowsTitlesValuesAndTheRecordIndicator)
{
    Open("codice;nome\n1;Rossi\n2;D'Amico\n");
    Show();
    const QAbstractItemModel* model = Grid->model();
    ASSERT_EQ(model->rowCount(), 2);
    ASSERT_EQ(model->columnCount(), 2);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("codice"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("nome"));
    EXPECT_EQ(model->data(Cell(1, 1)).toString(), QStringLiteral("D'Amico"));
    // Row titles serve as the record indicator: only the current record, row 0 after opening, has
    // a mark. It becomes "I" while editing and "*" on a new row.
    EXPECT_FALSE(model->headerData(0, Qt::Vertical).toString().isEmpty());
    EXPECT_TRUE(model->headerData(1, Qt::Vertical).toString().isEmpty());
    Table.Edit();
    EXPECT_EQ(model->headerData(0, Qt::Vertical).toString(), QStringLiteral("I"));
    Table.Cancel();
    // The new row goes in before the current record, so it takes index 0 and the count rises from
    // 2 to 3 until Cancel removes it.
    Table.Insert();
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->headerData(0, Qt::Vertical).toString(), QStringLiteral("*"));
    Table.Cancel();
    EXPECT_EQ(model->rowCount(), 2);
}

TEST_F(DataControls, ReadingAndScrollingNeverMovesTheCursor)
{
    std::string content = "n;text\n";
    // Each record's n equals its row index, so any row the test lands on can be checked without a
    // lookup.
    for (int i = 0; i < 1000000; ++i)
        content += std::to_string(i) + ";riga\n";
    Open(content);
    Show();
    // Taken after opening and showing, so that only scroll events caused by the reading and
    // scrolling below count.
    const int scrolls = Scrolls;
    EXPECT_EQ(Grid->model()->rowCount(), 1000000);
    Grid->verticalScrollBar()->setValue(Grid->verticalScrollBar()->maximum());
    // Lets the grid paint the rows at the far end, so that their reading is part of what is
    // tested.
    QApplication::processEvents();
    EXPECT_EQ(Grid->model()->data(Cell(999999, 0)).toString(), QStringLiteral("999999"));
    EXPECT_EQ(Table.CurrentRow(), 0);
    EXPECT_EQ(Scrolls, scrolls);

    // A click moves it.
    const QModelIndex last = Grid->indexAt(Grid->viewport()->rect().bottomLeft() + QPoint(5, -5));
    ASSERT_TRUE(last.isValid());
    QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, Grid->visualRect(last).center());
    EXPECT_EQ(Table.CurrentRow(), last.row());
    EXPECT_EQ(Table.FieldByName("n").AsString(), std::to_string(last.row()));
    EXPECT_EQ(Grid->currentIndex().row(), last.row());
}

TEST_F(DataControls, EditingInPlaceAndMovingOnPosts)
{
    Open("a;b\n1;x\n2;y\n3;long enough\n");
    Show();
    Grid->setFocus();
    Grid->setCurrentIndex(Cell(0, 1));
    // The first key opens the cell's editor, which takes the rest.
    QTest::keyClick(Grid, Qt::Key_N);
    // Focus has passed from the grid to the editor, so the remaining keys go there. The "n" that
    // opened it replaces the old "x": the result is "nuovo", not "xnuovo".
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("uovo"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents(); // the editor commits its text through a queued call
    // Return puts the text into the field but leaves the record in edit. Only moving to another
    // row posts it, which is why Down brings back dsBrowse.
    EXPECT_EQ(Table.State(), TDataSetState::dsEdit);
    EXPECT_EQ(Table.FieldByName("b").AsString(), "nuovo");
    QTest::keyClick(Grid, Qt::Key_Down);
    EXPECT_EQ(Table.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Table.CurrentRow(), 1);
    EXPECT_EQ(Table.RowValue(0, 1), "nuovo");
    // Esc abandons the record's edit.
    QTest::keyClick(Grid, Qt::Key_Z);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(Table.State(), TDataSetState::dsEdit);
    // The editor is already closed and its text is in the field, so Escape reaches the grid and
    // cancels the record, bringing "y" back.
    QTest::keyClick(Grid, Qt::Key_Escape);
    EXPECT_EQ(Table.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Table.FieldByName("b").AsString(), "y");
}

TEST_F(DataControls, AnUntouchedNewRowIsCancelledWhenTheGridLosesTheFocus)
{
    Open("a;b\n1;x\n2;y\n");
    Show();
    Grid->setFocus();
    QTest::keyClick(Grid, Qt::Key_Insert);
    ASSERT_EQ(Table.State(), TDataSetState::dsInsert);
    // No field has been set, so losing the focus drops the new row and the count is 2 again.
    Other->setFocus();
    EXPECT_EQ(Table.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Table.RecordCount(), 2);

    Grid->setFocus();
    QTest::keyClick(Grid, Qt::Key_Insert);
    // One value set is enough to make the row worth keeping: the same loss of focus now leaves the
    // table in dsInsert.
    Table.FieldByName("a").SetAsString("3");
    Other->setFocus();
    EXPECT_EQ(Table.State(), TDataSetState::dsInsert);
}

TEST_F(DataControls, CtrlDeleteAsksFirst)
{
    Open("a\n1\n2\n");
    Show();
    Grid->setFocus();
    // Used in order: the first Ctrl+Delete is refused and both records stay, the second is
    // accepted. Record "1" then goes and "2" becomes current.
    Dialogs.Answers = { false, true };
    QTest::keyClick(Grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(Table.RecordCount(), 2);
    QTest::keyClick(Grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(Table.RecordCount(), 1);
    EXPECT_EQ(Table.FieldByName("a").AsString(), "2");
    ASSERT_EQ(Dialogs.Shown.size(), 2u);
    EXPECT_EQ(Dialogs.Shown[1].Text, QStringLiteral("Delete record?"));
}

TEST_F(DataControls, NavigatorButtonsFollowPositionAndState)
{
    using B = TDBNavigator;
    // Gives one character for each button in enum order, "1" for enabled, so a whole state is
    // compared at once and a mismatch shows which button differs.
    const auto enabled = [this] {
        std::string pattern;
        for (int i = 0; i < B::ButtonCount; ++i)
            pattern += Navigator->Button(B::TButton(i))->isEnabled() ? '1' : '0';
        return pattern;
    };
    Show();
    EXPECT_EQ(enabled(), "0000000000") << "closed";
    // On the first of three records the two backward moves are off and the two forward ones on.
    // Insert, delete and edit are available, post and cancel are not, and refresh is.
    Open("a\n1\n2\n3\n");
    //                  F P N L I D E P C R
    EXPECT_EQ(enabled(), "0011111001");
    Table.Next();
    EXPECT_EQ(enabled(), "1111111001");
    Table.Last();
    EXPECT_EQ(enabled(), "1100111001");
    // Editing switches edit off and post and cancel on, while the position part stays "1100"
    // because the cursor is still on the last record.
    Table.Edit();
    EXPECT_EQ(enabled(), "1100110111");
    Table.Cancel();
    // With no records there is nothing to move to or delete, but insert, edit and refresh stay
    // enabled.
    Open("a\n");
    EXPECT_EQ(enabled(), "0000101001") << "empty";
    const char* const names[] = { "Primo", "Precedente", "Successivo", "Ultimo", "Inserisci",
        "Elimina", "Modifica", "Conferma", "Annulla", "Aggiorna" };
    // The captions follow the enum's order, as the index picks both button and name. Without
    // NoFocus a click would take the focus from the grid, and that loss cancels an untouched new
    // row.
    for (int i = 0; i < B::ButtonCount; ++i) {
        EXPECT_EQ(Navigator->Button(B::TButton(i))->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(Navigator->Button(B::TButton(i))->toolTip(), QString::fromUtf8(names[i]));
        EXPECT_EQ(Navigator->Button(B::TButton(i))->accessibleName(), QString::fromUtf8(names[i]));
    }
    Navigator->Button(B::nbInsert)->click();
    EXPECT_EQ(Table.State(), TDataSetState::dsInsert);
    Navigator->Button(B::nbCancel)->click();
    EXPECT_EQ(Table.State(), TDataSetState::dsBrowse);
}

TEST_F(DataControls, AnEditHoldsAtMostTheFieldsSizeAndAnUnboundOneTakesNoInput)
{
    Open("a;b\n1;x\n");
    Show();
    // Local controls with Window as parent are destroyed at the end of the test, before Window, so
    // they leave its child list and are not deleted twice.
    TDBEdit bound(&Window);
    bound.SetDataSource(&Source);
    bound.SetDataField("a");
    EXPECT_EQ(bound.maxLength(), Table.FieldByName("a").Size());
    EXPECT_FALSE(bound.isReadOnly());
    // It has a data source but no field name, and that alone must make it read-only and empty.
    TDBEdit unbound(&Window);
    unbound.SetDataSource(&Source);
    EXPECT_TRUE(unbound.isReadOnly());
    EXPECT_TRUE(unbound.text().isEmpty());
}

} // namespace
