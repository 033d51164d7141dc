// The report of failures that escape a handler: the error box's text and what its answers do.

#include "recording_dialogs.h"
#include "table/database_error.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/program.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {

// Compared exactly, so the carriage returns matter: two set the instructions apart from the
// message, one splits them into two lines.
const QString Instructions = QStringLiteral(
    "\r\rPress OK to ignore and risk data corruption.\rPress Cancel to kill the program.");

// Message holds raw bytes, as an exception carries them, and Shown the expected text without the
// instructions. Name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
struct TBoxTextCase {
    const char* Name;
    std::string Message;
    QString Shown;
};

class ErrorBoxText : public ::testing::TestWithParam<TBoxTextCase> { };

TEST_P(ErrorBoxText, EndsWithAFullStopThenTheInstructions)
{
    EXPECT_EQ(TApplication::ErrorBoxText(GetParam().Message), GetParam().Shown + Instructions);
}

// The cases fix when a full stop is added: "SQL Error: boom" gains one, while a text ending in
// ".", "?" or "!" and an empty one do not. The two accented cases must meet in the same text: C3
// A0 is the UTF-8 form of the letter, while E0 alone is invalid UTF-8 and takes the code page
// route. In the server's text the tab after "ERROR:" turns into a space and the one after the line
// break disappears.
INSTANTIATE_TEST_SUITE_P(Messages, ErrorBoxText,
    ::testing::Values(
        TBoxTextCase { "FullStopKept", "Table missing.", QStringLiteral("Table missing.") },
        TBoxTextCase { "FullStopAdded", "SQL Error: boom", QStringLiteral("SQL Error: boom.") },
        TBoxTextCase { "EmptyStaysEmpty", "", QString() },
        TBoxTextCase { "Utf8Kept", "citt\xC3\xA0", QStringLiteral("citt\u00E0.") },
        // Not UTF-8: read in the system's code page, every byte kept.
        TBoxTextCase { "OtherCodePage", "citt\xE0", QStringLiteral("citt\u00E0.") },
        // A server's words: whitespace made plain, its own punctuation kept alone.
        TBoxTextCase { "QuestionKept", "ERROR:\tsyntax error at \"?\"\n\tWhat now?",
            QStringLiteral("ERROR: syntax error at \"?\"\nWhat now?") },
        TBoxTextCase { "TrailingLineBreakDropped", "Failed!\n", QStringLiteral("Failed!") }),
    [](const auto& info) { return std::string(info.param.Name); });

class FailureReport : public ::testing::Test {
protected:
    // Declared before App, which is built on it, so it is also destroyed after it.
    TRecordingDialogs Dialogs;
    TApplication App { Dialogs };
};

TEST_F(FailureReport, OkGoesOnAndTheHandlerStopsAtTheFailure)
{
    bool after = false;
    App.Run([&] {
        throw EDatabaseError("first");
        // Never reached: the flag staying false shows that OK resumes the program, not the handler
        // that failed.
        after = true;
    });
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Kind, TShownDialog::ErrorBox);
    EXPECT_EQ(Dialogs.Shown[0].Caption, QStringLiteral("ZOLT Rowferry"));
    EXPECT_EQ(Dialogs.Shown[0].Text, QStringLiteral("first.") + Instructions);
    EXPECT_FALSE(after);
    EXPECT_FALSE(App.Halted());

    // A second failure of another type still gets its box, so answering OK leaves reporting
    // switched on.
    App.Run([] { throw EConvertError("\"\" is an invalid integer"); });
    EXPECT_EQ(Dialogs.Shown.size(), 2u);
}

TEST_F(FailureReport, CancelHaltsAndNothingLaterIsReported)
{
    // A false answer stands for Cancel. The second failure then leaves the count at one box,
    // because the application is already halted.
    Dialogs.Answers = { false };
    App.Run([] { throw EDatabaseError("first"); });
    EXPECT_TRUE(App.Halted());
    App.Run([] { throw EDatabaseError("second"); });
    EXPECT_EQ(Dialogs.Shown.size(), 1u);
}

TEST_F(FailureReport, AFailureWhileReportingHaltsWithoutAWord)
{
    Dialogs.WhileShown = [this](const TShownDialog&) {
        Dialogs.WhileShown = nullptr;
        App.Run([] { throw EDatabaseError("during the box"); });
    };
    // The inner Run fails while this failure's box is still up. No second box appears, and the
    // application halts although no Cancel was queued.
    App.Run([] { throw EDatabaseError("first"); });
    EXPECT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_TRUE(App.Halted());
}

TEST_F(FailureReport, TheSilentFailureIsNotReported)
{
    // EAbort leaves a handler quietly: no box, no halt.
    App.Run([] { throw EAbort(); });
    EXPECT_TRUE(Dialogs.Shown.empty());
    EXPECT_FALSE(App.Halted());
}

TEST_F(FailureReport, OutsideEveryHandlerOkEndsWith217AndCancelWith0)
{
    // HandleFatal returns the process's exit code. The Cancel case uses an application and dialogs
    // of its own, so the first call cannot influence it.
    Dialogs.Answers = { true };
    EXPECT_EQ(App.HandleFatal(std::make_exception_ptr(EDatabaseError("late"))), 217);
    TRecordingDialogs other;
    other.Answers = { false };
    TApplication second(other);
    EXPECT_EQ(second.HandleFatal(std::make_exception_ptr(EDatabaseError("late"))), 0);
    EXPECT_EQ(other.Shown.size(), 1u);
}

TEST_F(FailureReport, GuardedSlotsCatchAtTheBoundary)
{
    struct THandlers {
        int Calls = 0;
        void Fail(int value)
        {
            Calls += value;
            throw EDatabaseError("slot");
        }
    } handlers;
    // The callable keeps the object and passes its arguments on, then catches what the method
    // throws, since Qt does not support exceptions leaving a slot. Calls reaching 3 shows that the
    // argument arrived and that the original object, not a copy, was used.
    auto slot = App.Guarded(&handlers, &THandlers::Fail);
    EXPECT_NO_THROW(slot(3));
    EXPECT_EQ(handlers.Calls, 3);
    EXPECT_EQ(Dialogs.Shown.size(), 1u);
}

TEST_F(FailureReport, ProcessMessagesStopsAHaltedHandler)
{
    // Before a halt this simply returns. After Cancel it throws EAbort, so a long handler that
    // pumps messages unwinds, and Run swallows that exception without a box.
    EXPECT_NO_THROW(App.ProcessMessages());
    Dialogs.Answers = { false };
    App.Run([] { throw EDatabaseError("first"); });
    EXPECT_THROW(App.ProcessMessages(), EAbort);
}

} // namespace

namespace {

// "Esci" during a long handler waits for its end; when the handler fails instead, the failure
// is shown and the program stays (it did end at once, with exit code 0 and no message).
TEST_F(FailureReport, AFailureAfterTheEndWasAskedIsShownAndTheProgramStays)
{
    // Queued so that the handler runs inside exec, as ending an event loop has no effect before it
    // has started.
    QTimer::singleShot(0, [this] {
        App.Run([this] {
            // Destroyed while the exception unwinds the lambda, so the busy state is already over
            // when Run gets to the failure.
            TApplication::TBusy busy(App);
            App.Terminate();
            throw EDatabaseError("SQL Error: server closed the connection unexpectedly");
        });
        // The exit code 7 belongs to the test alone: exec returning it proves that the earlier
        // Terminate did not end the loop during these 50 ms.
        QTimer::singleShot(50, [] { QCoreApplication::exit(7); });
    });
    EXPECT_EQ(QCoreApplication::exec(), 7);
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Kind, TShownDialog::ErrorBox);
}

} // namespace

namespace {

// Qt's own dialogs speak Italian; the program's message boxes keep their "OK" and "Cancel".
TEST(QtTexts, TheFileDialogIsItalianAndTheErrorBoxKeepsItsButtons)
{
    QTranslator translator;
    ASSERT_TRUE(InstallQtTranslations(translator));
    {
        QFileDialog dialog(nullptr, QStringLiteral("Open existing file"));
        // Only Qt's own dialog has the "lookInLabel" child and takes its texts from the
        // translator; a native one is drawn by the platform.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        auto* lookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
        ASSERT_NE(lookIn, nullptr);
        EXPECT_EQ(lookIn->text(), QStringLiteral("Cerca in:"));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Open existing file"));
    }
    QStringList captions;
    // ErrorBox blocks in an event loop of its own, so the timer is queued beforehand and fires
    // while the box is up. It notes the captions and clicks Cancel, which lets ErrorBox return
    // false.
    QTimer::singleShot(0, [&captions] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton* button : box->buttons()) {
            captions << button->text();
            if (button->text() == QStringLiteral("Cancel"))
                button->click();
        }
    });
    TStandardDialogs dialogs;
    EXPECT_FALSE(dialogs.ErrorBox(QStringLiteral("Guasto.")));
    // The order of the buttons depends on the platform's style, so the captions are sorted before
    // comparing.
    captions.sort();
    EXPECT_EQ(captions, (QStringList { QStringLiteral("Cancel"), QStringLiteral("OK") }));
    QCoreApplication::removeTranslator(&translator);
}

} // namespace
