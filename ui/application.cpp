#include "ui/application.h"

#include "porting/import_engine.h"
#include "profiles/text.h"

#include <QCoreApplication>
#include <exception>
#include <string>

namespace {

std::string MessageOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown failure";
    }
}

bool IsSilent(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const EAbort&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

TApplication::TApplication(TDialogs& dialogs)
    : FDialogs(dialogs)
{
}

QString TApplication::ErrorBoxText(std::string_view message)
{
    // A server's message comes with tabs and line breaks of its own; one that ends with its own
    // punctuation gets no full stop after it.
    QString text = FromBytes(porting::PlainText(message));
    const QString ends = QStringLiteral(".?!\u2026");
    if (!text.isEmpty() && !ends.contains(text.back()))
        text += QLatin1Char('.');
    return text
        + QLatin1String("\r\rPress OK to ignore and risk data corruption.\r"
                        "Press Cancel to kill the program.");
}

bool TApplication::Report(std::exception_ptr failure)
{
    if (IsSilent(failure))
        return true;
    FReporting = true;
    bool ok = false;
    try {
        ok = FDialogs.ErrorBox(ErrorBoxText(MessageOf(failure)));
    } catch (...) {
        // A box that cannot be shown cannot be answered with OK.
        ok = false;
    }
    FReporting = false;
    return ok;
}

void TApplication::HandleException(std::exception_ptr failure) noexcept
{
    if (FHalted)
        return;
    if (FReporting) {
        Halt();
        return;
    }
    if (!Report(failure))
        Halt();
}

int TApplication::HandleFatal(std::exception_ptr failure) noexcept
{
    if (FHalted || FReporting)
        return 0;
    const bool ok = Report(failure);
    FHalted = true;
    return ok ? 217 : 0;
}

void TApplication::Halt()
{
    FHalted = true;
    QCoreApplication::exit(0);
}

void TApplication::Terminate()
{
    // Quitting now would also close every message loop the busy handler opens later, its final
    // dialog included.
    if (FBusy > 0) {
        FTerminatePending = true;
    } else if (!FQuitting) {
        // Quitting closes the windows, and the main window's close asks to terminate again.
        FQuitting = true;
        QCoreApplication::quit();
        FQuitting = false;
    }
}

TApplication::TBusy::TBusy(TApplication& application)
    : FApplication(application)
    , FUncaught(std::uncaught_exceptions())
{
    ++FApplication.FBusy;
}

TApplication::TBusy::~TBusy()
{
    // A handler that fails must have its failure shown before the program ends: quitting now
    // would close the error box's loop as soon as it opens. The user ends the program again.
    if (std::uncaught_exceptions() > FUncaught)
        FApplication.FTerminatePending = false;
    if (--FApplication.FBusy == 0 && FApplication.FTerminatePending) {
        FApplication.FTerminatePending = false;
        FApplication.Terminate();
    }
}

void TApplication::ProcessMessages()
{
    QCoreApplication::processEvents();
    if (FHalted)
        throw EAbort();
}
