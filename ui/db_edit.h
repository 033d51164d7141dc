#pragma once

// A single-line edit bound to one column of the current record. Typing puts the record into
// edit state; the text is stored into the column when the edit loses the focus (or when the
// record is posted or settled); Esc brings back the column's value.

#include "ui/field_data_link.h"

#include <QLineEdit>

class TDataSource;

class TDBEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget* parent = nullptr);

    void SetDataSource(TDataSource* dataSource);
    // An empty name binds the edit to no column: it stays empty and takes no input.
    void SetDataField(const std::string& name);
    TField* Field() const { return FLink.Field(); }
    // True while the text differs from the column because the user typed it.
    bool Modified() const { return FModified; }
    // The whole text selected whenever the edit gets the focus, by the keyboard or a click, so
    // that what is typed replaces it (a value that stands in for the default, as the port's 0).
    void SetSelectOnFocus(bool value) { FSelectOnFocus = value; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void ShowValue();
    void StoreValue();
    void UpdateReadOnly();
    void TextEdited(const QString& text);
    void Guard(const std::function<void()>& fn);

    TFieldDataLink FLink;
    bool FModified = false;
    bool FStartingEdit = false;
    bool FSelectOnFocus = false;
};
