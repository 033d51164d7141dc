/*
 * Runs one step of work on a worker thread while a local event loop keeps the calling thread
 * serving its window. The worker only stores its counts and reads the cancel flag through shared
 * atomics; a timer on the calling thread moves the bar, passes on a cancel and ends the loop.
 * Without background mode no dialog exists and the step runs in place.
 */
#include "ui/background_work.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <atomic>
#include <exception>
#include <limits>
#include <thread>

namespace {
constexpr int Steps = 1000;
constexpr int PollMilliseconds = 40;
} // namespace

TBackgroundWork::TBackgroundWork(QWidget* parent, bool inBackground)
    : FInBackground(inBackground)
{
    if (!inBackground)
        return;
    FDialog = std::make_unique<QProgressDialog>(parent);
    FDialog->setWindowTitle(QStringLiteral("ZOLT Rowferry"));
    FDialog->setCancelButtonText(QStringLiteral("Annulla"));
    FDialog->setRange(0, Steps);
    FDialog->setWindowModality(Qt::WindowModal);
    FDialog->setAutoClose(false);
    FDialog->setAutoReset(false);
    // Shown by Run alone, after the step's delay: with a duration of its own the dialog would show
    // itself on the first turn of the event loop, flashing by over work that ends at once.
    FDialog->setMinimumDuration(std::numeric_limits<int>::max());
    FDialog->setMinimumWidth(360);
}

TBackgroundWork::~TBackgroundWork() = default;

bool TBackgroundWork::Cancelled() const
{
    return FDialog && FDialog->wasCanceled();
}

void TBackgroundWork::Run(const QString& label, const std::function<void(const TProgress&)>& work)
{
    if (!FInBackground) {
        work([](std::uint64_t, std::uint64_t) { return true; });
        return;
    }
    FDialog->setLabelText(label);
    FDialog->setValue(0);
    QElapsedTimer clock;
    clock.start();
    if (FShowDelay <= 0)
        FDialog->show();

    std::atomic<std::uint64_t> done { 0 };
    std::atomic<std::uint64_t> total { 1 };
    // A cancel pressed during an earlier step carries over: the dialog remembers it, so the next
    // step's first progress call already answers false.
    std::atomic<bool> cancelled { Cancelled() };
    std::atomic<bool> finished { false };
    std::exception_ptr failure;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            work([&](std::uint64_t now, std::uint64_t of) {
                done = now;
                total = of == 0 ? 1 : of;
                return !cancelled.load();
            });
        } catch (...) {
            // An exception leaving the thread's function would end the program, so it is kept here
            // and rethrown after the join.
            failure = std::current_exception();
        }
        finished = true;
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (FDialog->wasCanceled())
            cancelled = true;
        if (finished) {
            loop.quit();
            return;
        }
        if (!FDialog->isVisible() && clock.elapsed() >= FShowDelay)
            FDialog->show();
        // Multiplied before dividing, since whole-number division would give 0 until the end: 3 of
        // 8 gives 3000 / 8 = 375 of the 1000 steps.
        FDialog->setValue(static_cast<int>(done * Steps / total));
    });
    poll.start(PollMilliseconds);
    loop.exec();
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}
