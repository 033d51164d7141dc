/*
 * Shows pages and runs their show handlers along two paths: a program request calls the handler
 * directly, a tab signal goes through the application's Run. FRequesting keeps the two apart,
 * because setCurrentWidget emits currentChanged before it returns and the handler would otherwise
 * run twice.
 */
#include "ui/page_control.h"

#include "ui/application.h"

TPageControl::TPageControl(QWidget* parent)
    : QTabWidget(parent)
{
    connect(this, &QTabWidget::currentChanged, this, &TPageControl::TabChanged);
}

void TPageControl::SetOnShow(QWidget* page, std::function<void()> handler)
{
    FOnShow[page] = std::move(handler);
}

void TPageControl::SetActivePage(QWidget* page)
{
    // The earlier value is restored, so a nested request does not clear the flag for the outer
    // one.
    const bool requesting = FRequesting;
    FRequesting = true;
    setCurrentWidget(page);
    FRequesting = requesting;
}

void TPageControl::ShowPage(QWidget* page)
{
    if (currentWidget() == page || indexOf(page) < 0)
        return;
    SetActivePage(page);
    RunShowHandler(page);
}

void TPageControl::RunShowHandler(QWidget* page)
{
    const auto found = FOnShow.find(page);
    if (found != FOnShow.end() && found->second)
        found->second();
}

// Reached only when the user picked the tab: the program's own requests set FRequesting.
void TPageControl::TabChanged(int index)
{
    if (FRequesting)
        return;
    QWidget* page = widget(index);
    if (FApplication)
        FApplication->Run([&] { RunShowHandler(page); });
}
