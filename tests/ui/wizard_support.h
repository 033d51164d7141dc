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

// A source as a spreadsheet exports it, in UTF-8: "codice;nome;note", a name with an accented
// letter, and every seventh note quoted over two lines.
inline std::string MixedSourceText(int records)
{
    std::string text = "codice;nome;note\r\n";
    for (int k = 1; k <= records; ++k) {
        text += std::to_string(k) + ";Caff\xC3\xA8 " + std::to_string(k % 97) + ";";
        text += k % 7 == 0 ? "\"prima riga\r\nseconda; " + std::to_string(k) + "\""
                           : "nota " + std::to_string(k);
        text += "\r\n";
    }
    return text;
}

// The same text in Windows-1252 and in UTF-16LE with its mark (it holds ASCII and "è" only).
inline std::string AsWindows1252(const std::string& utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (utf8.compare(i, 2, "\xC3\xA8") == 0) {
            out += '\xE8';
            ++i;
        } else {
            out += utf8[i];
        }
    }
    return out;
}
inline std::string AsUtf16(const std::string& utf8)
{
    std::string out = "\xFF\xFE";
    for (const char c : AsWindows1252(utf8)) {
        out += c;
        out += '\0';
    }
    return out;
}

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
