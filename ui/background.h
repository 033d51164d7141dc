#pragma once

// Waiting for slow work (a server's answer) without freezing the window: the work runs on a
// thread of its own while the window's thread keeps serving its messages (repaints, the menu).

#include <functional>

class TLineDataSet;

// Runs work on a new thread and returns once it is over, rethrowing what it threw. Meanwhile the
// calling thread processes its messages; the caller disables what must not be used meanwhile.
// When the program is ended meanwhile (the error box's Cancel), abandon is called (to ask the
// work to stop early) and the call waits for the work all the same.
void RunInBackground(const std::function<void()>& work, const std::function<void()>& abandon = {});

// The data-aware controls of a table told nothing while work on another thread moves through
// its records; told again, on every way out.
class TControlsDisabled {
public:
    explicit TControlsDisabled(TLineDataSet& table);
    ~TControlsDisabled();
    TControlsDisabled(const TControlsDisabled&) = delete;
    TControlsDisabled& operator=(const TControlsDisabled&) = delete;

private:
    TLineDataSet& FTable;
};
