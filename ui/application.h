#pragma once

// The application object: the dialogs every window uses, the report of failures that escape an
// event handler (the error box), and the end of the program.

#include "ui/dialogs.h"

#include <exception>
#include <string_view>

// The silent failure: raised only to abandon an operation, never reported.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

class TApplication {
public:
    explicit TApplication(TDialogs& dialogs);
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    TDialogs& Dialogs() const { return FDialogs; }

    // Runs fn at a boundary where Qt calls the program; a failure that escapes fn is reported
    // with the error box and goes no further.
    template <class F> void Run(F&& fn) noexcept
    {
        try {
            fn();
        } catch (...) {
            HandleException(std::current_exception());
        }
    }

    // A slot for connect(): runs (object->*handler)(args...) through Run.
    template <class T, class... A> auto Guarded(T* object, void (T::*handler)(A...))
    {
        return [this, object, handler](A... args) { Run([&] { (object->*handler)(args...); }); };
    }

    // The error box for a failure that escaped a handler. OK goes on; Cancel halts the program.
    // A failure raised while another is being reported halts the program without a word, and
    // once halted nothing more is reported.
    void HandleException(std::exception_ptr failure) noexcept;

    // The same box for a failure outside every handler; the program then ends with the
    // returned exit code: 217 after OK, 0 after Cancel.
    int HandleFatal(std::exception_ptr failure) noexcept;

    // True once the error box ended the program: every message loop has been told to finish.
    bool Halted() const { return FHalted; }

    // Ends the main message loop once the current message is handled ("Esci"). Asked while a
    // long handler processes messages (TBusy), the end waits until that handler is over.
    void Terminate();

    // Drops an end asked for while a busy handler runs: that handler has something the user
    // must see and act on (a failed import) before the program may end.
    void KeepRunning() { FTerminatePending = false; }

    // Marks a handler that processes messages while it runs (the import run).
    class TBusy {
    public:
        explicit TBusy(TApplication& application);
        ~TBusy();
        TBusy(const TBusy&) = delete;
        TBusy& operator=(const TBusy&) = delete;

    private:
        TApplication& FApplication;
        int FUncaught; // failures already unwinding when the handler began
    };
    bool Busy() const { return FBusy > 0; }

    // Processes the pending messages. Throws EAbort when the program was halted meanwhile, so
    // that a long handler stops instead of running on after the user chose to end it.
    void ProcessMessages();

    // The error box's text for a failure message: converted to UTF-8 when it is not, a full
    // stop appended when missing, then the two instructions, lines broken by single CRs.
    static QString ErrorBoxText(std::string_view message);

private:
    // Shows the box for the failure; true for OK. A silent failure shows nothing (true).
    bool Report(std::exception_ptr failure);
    void Halt();

    TDialogs& FDialogs;
    bool FReporting = false;
    bool FHalted = false;
    int FBusy = 0;
    bool FTerminatePending = false;
    bool FQuitting = false;
};
