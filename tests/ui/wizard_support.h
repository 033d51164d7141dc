#pragma once

// Driving the wizard as a user does: tabs, buttons, the file dialog's answers.

#include "ui/panel.h"
#include "ui_test_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

class TWizardTest : public TWindowTest {
protected:
    QString WriteSource(const QString& name, std::string_view content)
    {
        const QString path = PathOf(name);
        WriteBytes(path, content);
        return path;
    }
    // "Seleziona file .CSV da importare", answered with the path.
    void ChooseSource(const QString& path)
    {
        Dialogs.Files.push_back(path);
        Click("Button1");
    }
    void ClickTab(int index)
    {
        QTabBar* bar = Find<QTabWidget>("PageControl1")->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }
    QWidget* Page(int number) const { return Find<QTabWidget>("PageControl1")->widget(number - 1); }
    QStringList MemoLines() const
    {
        return Find<QPlainTextEdit>("Memo3")->toPlainText().split(QLatin1Char('\n'));
    }
    QString Status() const { return Find<TPanel>("MsgPanel")->caption(); }
    void SetTable(const std::string& name)
    {
        Find<QLineEdit>("Edit1")->setText(QString::fromStdString(name));
    }
    void SetBoxes(bool create, bool empty)
    {
        Find<QCheckBox>("CheckBox2")->setChecked(create);
        Find<QCheckBox>("CheckBox1")->setChecked(empty);
    }
    // Page 1 "Avanti", the source, page 2 "Avanti", the table name and the boxes of page 3.
    void FillPage3(const QString& source, const std::string& table, bool create, bool empty)
    {
        Click("BitBtn1");
        ChooseSource(source);
        Click("BitBtn3");
        SetTable(table);
        SetBoxes(create, empty);
    }
    // Page 1 "Avanti", the source, page 2 "Avanti", the table name, page 3 "Avanti".
    void WalkToPage4(const QString& source, const std::string& table)
    {
        Click("BitBtn1");
        ChooseSource(source);
        Click("BitBtn3");
        SetTable(table);
        Click("BitBtn5");
    }
    bool Enabled(const char* name) const { return Find(name)->isEnabled(); }
};
