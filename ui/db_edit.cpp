#include "ui/db_edit.h"

#include "profiles/text.h"
#include "ui/application.h"
#include "ui/data_source.h"

#include <QKeyEvent>
#include <QTimer>
#include <QValidator>
#include <optional>

namespace {

// Keeps what is typed or pasted within the column's size in bytes, cut before the character
// that would not fit whole: the table would otherwise cut it in the middle.
class TByteLimit : public QValidator {
public:
    // limit: the bytes allowed now, or nothing for no limit.
    TByteLimit(QObject* parent, std::function<std::optional<int>()> limit)
        : QValidator(parent)
        , FLimit(std::move(limit))
    {
    }
    State validate(QString& input, int& pos) const override
    {
        if (const std::optional<int> bytes = FLimit()) {
            input = LeftBytes(input, *bytes);
            pos = std::min(pos, int(input.size()));
        }
        return Acceptable;
    }

private:
    std::function<std::optional<int>()> FLimit;
};

} // namespace

TDBEdit::TDBEdit(QWidget* parent)
    : QLineEdit(parent)
{
    FLink.OnDataChange = [this] { ShowValue(); };
    FLink.OnUpdateData = [this] { StoreValue(); };
    FLink.OnActiveChange = [this] { UpdateReadOnly(); };
    connect(this, &QLineEdit::textEdited, this, &TDBEdit::TextEdited);
    setValidator(new TByteLimit(this, [this]() -> std::optional<int> {
        if (TField* field = FLink.Field())
            return std::max(1, field->Size());
        return std::nullopt;
    }));
    UpdateReadOnly();
}

void TDBEdit::SetDataSource(TDataSource* dataSource)
{
    FLink.SetDataSource(dataSource);
}

void TDBEdit::SetDataField(const std::string& name)
{
    FLink.SetFieldName(name);
}

void TDBEdit::Guard(const std::function<void()>& fn)
{
    if (TDataSource* source = FLink.DataSource())
        source->Application().Run(fn);
}

void TDBEdit::UpdateReadOnly()
{
    TField* field = FLink.Field();
    setReadOnly(!field);
    setMaxLength(field ? std::max(1, field->Size()) : 32767);
}

void TDBEdit::ShowValue()
{
    // While the record is being put into edit state the user's text stays as typed.
    if (FStartingEdit)
        return;
    FModified = false;
    TField* field = FLink.Field();
    setText(field ? FromBytes(field->AsString()) : QString());
}

void TDBEdit::StoreValue()
{
    TField* field = FLink.Field();
    if (!FModified || !field || !FLink.Editing())
        return;
    field->SetAsString(ToBytes(text()));
    FModified = false;
}

void TDBEdit::TextEdited(const QString& text)
{
    if (FModified || !FLink.Field())
        return;
    Guard([&] {
        const int cursor = cursorPosition();
        FStartingEdit = true;
        try {
            FLink.Edit();
        } catch (...) {
            FStartingEdit = false;
            ShowValue();
            throw;
        }
        FStartingEdit = false;
        if (!FLink.Editing()) {
            ShowValue();
            return;
        }
        FModified = true;
        setText(text);
        setCursorPosition(cursor);
    });
}

void TDBEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && FLink.Field()) {
        ShowValue();
        selectAll();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TDBEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // After the click that gave the focus has placed the cursor.
    if (FSelectOnFocus)
        QTimer::singleShot(0, this, [this] {
            if (hasFocus())
                selectAll();
        });
}

void TDBEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    Guard([this] { StoreValue(); });
}
