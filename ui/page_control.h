#pragma once

// The wizard's page control. A page shown by the program becomes current at once and its show
// handler runs inside the request, so a failure in the handler ends the handler that asked;
// asking for the current page does nothing. A tab the user selects runs the show handler too,
// with its failure reported by the application.

#include <QTabWidget>
#include <functional>
#include <map>

class TApplication;

class TPageControl : public QTabWidget {
    Q_OBJECT
public:
    explicit TPageControl(QWidget* parent = nullptr);

    void SetApplication(TApplication* application) { FApplication = application; }
    void SetOnShow(QWidget* page, std::function<void()> handler);

    // Makes the page current and runs its show handler before returning; nothing when the page
    // is current already.
    void ShowPage(QWidget* page);
    // Makes the page current without running its show handler (the window is not on the
    // screen yet).
    void SetActivePage(QWidget* page);

private:
    void TabChanged(int index);
    void RunShowHandler(QWidget* page);

    TApplication* FApplication = nullptr;
    std::map<QWidget*, std::function<void()>> FOnShow;
    bool FRequesting = false;
};
