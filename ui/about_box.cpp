/*
 * Fills a fixed-size dialog from the form and the settings constants, and makes a plain label act
 * as a link. The constructor installs the dialog as event filter on Label2, so that label's mouse
 * and key events pass through eventFilter, which calls Label2Click. ShowProfileFile is called
 * separately, after construction, and fits its text to the width Label5 has at that moment.
 */
#include "ui/about_box.h"

#include "profiles/settings.h"
#include "ui/app_icon.h"
#include "ui_about_box.h"

#include <QDesktopServices>
#include <QDir>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>

namespace {

QString SiteWithoutScheme()
{
    const QUrl url(QString::fromUtf8(settings::SiteUrl));
    // The setting must hold a full URL with scheme and host: without a host there is no leading
    // "//", and two characters of the address would be cut instead.
    return url.toString(QUrl::RemoveScheme).mid(2); // drop the "//" that follows the scheme
}

} // namespace

TForm2::TForm2(QWidget* parent)
    : QDialog(parent,
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
            | Qt::MSWindowsFixedSizeDialogHint)
    , ui(std::make_unique<Ui::TForm2>())
{
    ui->setupUi(this);
    setWindowTitle(QString::fromUtf8(settings::ApplicationTitle));
    setFixedSize(252, 161);
    move(443, 140);
    // The icon at its own size from the top-left corner; what does not fit is cut off.
    ui->Image1->setPixmap(ApplicationIcon().pixmap(32, 32));
    ui->Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui->Image1->setScaledContents(false);
    ui->Label1->setText(QString::fromUtf8(settings::ApplicationTitle));
    ui->Label4->setText(QString::fromUtf8(settings::AboutVersion));
    ui->Label3->setText(QString::fromUtf8(settings::MakerName) + QLatin1Char(' ')
        + QString::fromUtf8(settings::CopyrightYear));
    ui->Label2->setText(SiteWithoutScheme());
    for (QLabel* label : { ui->Label1, ui->Label2, ui->Label3, ui->Label4 })
        label->adjustSize();
    ui->Label2->setCursor(Qt::PointingHandCursor);
    // A label takes no keyboard focus by default; without this the key branch of eventFilter would
    // not be reached.
    ui->Label2->setFocusPolicy(Qt::StrongFocus);
    ui->Label2->setAccessibleName(ui->Label2->text());
    ui->Label2->installEventFilter(this);
}

TForm2::~TForm2() = default;

void TForm2::ShowProfileFile(const QString& path)
{
    QString shown = QDir::toNativeSeparators(path);
    const QString home = QDir::toNativeSeparators(QDir::homePath());
    // The separator in the test keeps "/home/user2/a.csv" from matching a home of "/home/user",
    // while "/home/user/a.csv" becomes "~/a.csv". The size test leaves paths alone when the home
    // is just "/".
    if (home.size() > 1 && shown.startsWith(home + QDir::separator()))
        shown = QStringLiteral("~") + shown.mid(home.size());
    QLabel* label = ui->Label5;
    const QString caption = QStringLiteral("Profili: ");
    // The label's own measure of the joined text can differ from the sum of the parts by a
    // pixel or two: shorten until the label says it fits.
    int room = label->width() - label->fontMetrics().horizontalAdvance(caption);
    // The text is set at least once, even when the caption alone fills the label. With a width of
    // 200 and a caption of 45, the path is elided to 155 pixels, then 153, and so on.
    do {
        label->setText(caption + label->fontMetrics().elidedText(shown, Qt::ElideMiddle, room));
        room -= 2;
    } while (room > 0 && label->sizeHint().width() > label->width());
    label->setToolTip(QDir::toNativeSeparators(path));
}

void TForm2::Label2Click()
{
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(settings::SiteUrl)));
}

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->Label2) {
        if (event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            Label2Click();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                Label2Click();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}
