/*
 * Keeps a local event loop turning while a worker thread runs, and pairs disabling and enabling a
 * table's controls over a scope. The worker stores its failure before setting done, and the caller
 * reads it after the join.
 */
#include "ui/background.h"

#include "table/csv_dataset.h"

#include <QEventLoop>
#include <QMetaObject>
#include <atomic>
#include <exception>
#include <thread>

void RunInBackground(const std::function<void()>& work, const std::function<void()>& abandon)
{
    QEventLoop loop;
    std::exception_ptr failure;
    std::atomic<bool> done { false };
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        // Queued so that quit runs on the loop's thread; posted before exec starts, it is still
        // delivered.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    while (!done) {
        loop.exec();
        if (!done) {
            // The loop was ended from outside: the program is going away.
            if (abandon)
                abandon();
            break;
        }
    }
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

TControlsDisabled::TControlsDisabled(TLineDataSet& table)
    : FTable(table)
{
    FTable.DisableControls();
}

TControlsDisabled::~TControlsDisabled()
{
    FTable.EnableControls();
}
