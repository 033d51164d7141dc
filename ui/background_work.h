#pragma once

// Long work on a source (reading a large file, checking its records) on a worker thread, while
// the window keeps painting and a progress window offers "Annulla".

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QProgressDialog;
class QWidget;

class TBackgroundWork {
public:
    // Told how far the work got; answers false once the user cancelled.
    using TProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

    // inBackground false runs every step on the calling thread with no progress window (a small
    // file takes less time than showing one would).
    TBackgroundWork(QWidget* parent, bool inBackground);
    ~TBackgroundWork();
    TBackgroundWork(const TBackgroundWork&) = delete;
    TBackgroundWork& operator=(const TBackgroundWork&) = delete;

    // Runs one step: work(progress) on a worker thread, the progress window showing label, and
    // returns when the step has ended; events are processed meanwhile, and the window-modal
    // progress window keeps the user away from the rest. What work throws is thrown here.
    void Run(const QString& label, const std::function<void(const TProgress&)>& work);
    // Shows the progress window only once a step has lasted this long (work expected to be
    // short, such as a server's answer, then shows no window that flashes by).
    void SetShowDelay(int milliseconds) { FShowDelay = milliseconds; }
    // True once the user pressed "Annulla".
    bool Cancelled() const;

private:
    bool FInBackground;
    int FShowDelay = 0;
    std::unique_ptr<QProgressDialog> FDialog;
};
