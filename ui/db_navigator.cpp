/*
 * Builds a row of buttons that drive the data source's table and keeps their enabled state in step
 * with it. A click goes through the application's Run to BtnClick, which calls the matching
 * operation on the table. The table's notifications then lead back to UpdateButtons, which works
 * out every button afresh from the table and keeps no state of its own.
 */
#include "ui/db_navigator.h"

#include "ui/application.h"
#include "ui/data_source.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace {

// Looks is indexed by TButton, so its entries must stay in the order of the enum.
struct TButtonLook {
    const char* Glyph;
    const char* Name; // the tooltip and the accessible name, UTF-8
};

// Glyphs drawn as text, so the bar needs no images; the names say what each does.
constexpr std::array<TButtonLook, TDBNavigator::ButtonCount> Looks { {
    { "|\u25C0", "Primo" },
    { "\u25C0", "Precedente" },
    { "\u25B6", "Successivo" },
    { "\u25B6|", "Ultimo" },
    { "+", "Inserisci" },
    { "\u2212", "Elimina" },
    { "\u25B2", "Modifica" },
    { "\u2714", "Conferma" },
    { "\u2716", "Annulla" },
    { "\u21BB", "Aggiorna" },
} };

} // namespace

TDBNavigator::TDBNavigator(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < ButtonCount; ++i) {
        auto* button = new QToolButton(this);
        button->setText(QString::fromUtf8(Looks[i].Glyph));
        button->setAccessibleName(QString::fromUtf8(Looks[i].Name));
        button->setToolTip(QString::fromUtf8(Looks[i].Name));
        // Without focus of its own, a button leaves the keyboard focus where it was when clicked.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRaise(false);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(button, 1);
        // The index is captured by value because the loop variable is gone by the time of a click.
        // FDataSource is read at the click, so the connection stays valid when the source changes.
        connect(button, &QToolButton::clicked, this, [this, i] {
            if (FDataSource)
                FDataSource->Application().Run([&] { BtnClick(TButton(i)); });
        });
        FButtons[i] = button;
    }
    UpdateButtons();
}

TDBNavigator::~TDBNavigator()
{
    if (FDataSource)
        FDataSource->RemoveView(this);
}

void TDBNavigator::SetDataSource(TDataSource* dataSource)
{
    if (FDataSource)
        FDataSource->RemoveView(this);
    FDataSource = dataSource;
    if (FDataSource)
        FDataSource->AddView(this);
    UpdateButtons();
}

void TDBNavigator::DataSetDestroying()
{
    // Cleared before the update, so that DataSet() gives null, all buttons go disabled, and no
    // later RemoveView is made on this source.
    FDataSource = nullptr;
    UpdateButtons();
}

TLineDataSet* TDBNavigator::DataSet() const
{
    return FDataSource ? FDataSource->DataSet() : nullptr;
}

// Does nothing without a table. It does not check whether the button is enabled, and it is the
// click handler, not this method, that wraps the action in Run.
void TDBNavigator::BtnClick(TButton which)
{
    TLineDataSet* dataSet = DataSet();
    if (!dataSet)
        return;
    switch (which) {
    case nbFirst:
        dataSet->First();
        break;
    case nbPrior:
        dataSet->Prior();
        break;
    case nbNext:
        dataSet->Next();
        break;
    case nbLast:
        dataSet->Last();
        break;
    case nbInsert:
        dataSet->Insert();
        break;
    case nbDelete:
        // The record is deleted only after the user confirms.
        if (FDataSource->Application().Dialogs().Confirm(
                QStringLiteral("Confirmation"), QStringLiteral("Delete record?")))
            dataSet->Delete();
        break;
    case nbEdit:
        dataSet->Edit();
        break;
    case nbPost:
        dataSet->Post();
        break;
    case nbCancel:
        dataSet->Cancel();
        break;
    case nbRefresh:
        dataSet->Refresh();
        break;
    // The count is not a button; the case completes the switch over the enum.
    case ButtonCount:
        break;
    }
}

void TDBNavigator::UpdateButtons()
{
    TLineDataSet* dataSet = DataSet();
    const bool active = dataSet && dataSet->Active();
    const bool editing = active
        && (dataSet->State() == TDataSetState::dsEdit
            || dataSet->State() == TDataSetState::dsInsert);
    const bool canModify = active && dataSet->CanModify();
    const int row = active ? dataSet->CurrentRow() : -1;
    const int rows = active ? dataSet->RowCount() : 0;
    // Row -1, meaning no current row, counts as both first and last, so all four moves are
    // disabled. The same holds for a single row: row 0 of 1 is first and also last, as 0 >= 0.
    const bool onFirst = row <= 0;
    const bool onLast = row < 0 || row >= rows - 1;

    FButtons[nbFirst]->setEnabled(active && !onFirst);
    FButtons[nbPrior]->setEnabled(active && !onFirst);
    FButtons[nbNext]->setEnabled(active && !onLast);
    FButtons[nbLast]->setEnabled(active && !onLast);
    FButtons[nbInsert]->setEnabled(canModify);
    FButtons[nbDelete]->setEnabled(canModify && !dataSet->IsEmpty());
    // Edit is offered only while browsing, Post and Cancel only during an edit or insert, so they
    // are never enabled together.
    FButtons[nbEdit]->setEnabled(canModify && !editing);
    FButtons[nbPost]->setEnabled(canModify && editing);
    FButtons[nbCancel]->setEnabled(canModify && editing);
    FButtons[nbRefresh]->setEnabled(canModify);
}
