/*
 * Draws a capsule button that holds an optional folder path and lets the user change it from a
 * popup menu or a dialog. A click builds a fresh menu and pops it up just below the button; its
 * entries end in setFolder(), either directly or through choose(), which runs the chooser hook
 * first. setFolder() is where the stored path, the label, the size and the folderChanged signal
 * move together. Measuring and painting use the same constants, font and label text, so a change
 * to one needs the same change in the other.
 */
#include "views/FolderMenu.h"

#include "app/shell/ShotMode.h"
#include "claudeapp/DesktopSessions.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/Fonts.h"
#include "views/kit/Symbols.h"
#include "views/kit/TextView.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace {
constexpr double padX = 9, padY = 5, gap = 5, folderSize = 10, chevronSize = 7.5;
constexpr int maxRecent = 8;

QFont labelFont() {
    return Fonts::system(11, QFont::Medium);
}

// The platform's folder chooser. A top-level dialog above the floating panel: parented to the panel it would
// inherit the panel's refusal of the keyboard, and under it, it could not be seen.
std::optional<QString> runFolderDialog() {
    QFileDialog dialog(nullptr, QStringLiteral("Choose folder"), QDir::homePath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Use Folder"));
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    // The dialog lives on the stack, so closing it must not delete it as well.
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    QApplication::setActiveWindow(&dialog);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    // exec() blocks in a nested event loop until the dialog closes. Accepting with nothing
    // selected counts as cancelling, which also keeps constFirst() below from reading an empty
    // list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
} // namespace

std::function<QStringList()> FolderMenu::recentFolders = [] { return DesktopSessions::recentFolders(); };
std::function<std::optional<QString>()> FolderMenu::chooseFolder = runFolderDialog;

FolderMenu::FolderMenu(QWidget* parent) : QAbstractButton(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Reachable with the Tab key only; a click does not take the focus away from the prompt.
    setFocusPolicy(Qt::TabFocus);
    if (ShotMode::on())
        return;
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        QMenu* menu = buildMenu();
        menu->popup(mapToGlobal(QPoint(0, height() + 2)));
    });
}

void FolderMenu::setFolder(const std::optional<QString>& folder) {
    // Setting the same folder again emits nothing, so listeners hear real changes only.
    if (folder_ == folder)
        return;
    folder_ = folder;
    setText(labelText());
    updateGeometry();
    update();
    Q_EMIT folderChanged(folder_);
}

// Changes the wording and whether the menu offers "No folder". A folder already chosen stays, and
// folderChanged is not emitted.
void FolderMenu::setOptional(bool optional) {
    if (optional_ == optional)
        return;
    optional_ = optional;
    setText(labelText());
    updateGeometry();
    update();
}

QString FolderMenu::labelText() const {
    if (folder_)
        return lastComponent(*folder_);
    return optional_ ? QStringLiteral("No folder") : QStringLiteral("Choose folder");
}

QString FolderMenu::lastComponent(const QString& path) {
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A path made only of slashes has no parts and is returned as it is, so "/" is labelled "/".
    return parts.isEmpty() ? path : parts.constLast();
}

QString FolderMenu::shownPath(const QString& path, const QString& home) {
    // With an empty home the prefix test below would look for "/" alone, and "/srv/x" would come
    // out as "~/srv/x".
    if (home.isEmpty())
        return path;
    if (path == home)
        return QStringLiteral("~");
    // The slash is part of the test so that a sibling is not taken for a child: with home
    // "/home/u", "/home/u/src" becomes "~/src" but "/home/u2" stays whole.
    if (path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

QMenu* FolderMenu::buildMenu() {
    // The previous menu is destroyed here, so a pointer from an earlier call must not be kept.
    delete menu_;
    menu_ = new QMenu(this);
    const QString home = QDir::homePath();
    const QStringList recent = recentFolders ? recentFolders() : QStringList();
    for (const QString& path : recent.mid(0, maxRecent)) {
        // Menu titles treat "&" as a mnemonic marker.
        QString title = shownPath(path, home);
        title.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // The action captures the full path by value; the shortened, escaped title is for display
        // only.
        menu_->addAction(title, this, [this, path] { setFolder(path); });
    }
    menu_->addSeparator();
    // The chooser runs once the menu has closed.
    menu_->addAction(QStringLiteral("Choose another folder…"), this,
                     [this] { QTimer::singleShot(0, this, [this] { choose(); }); });
    if (optional_)
        menu_->addAction(QStringLiteral("No folder"), this, [this] { setFolder(std::nullopt); });
    return menu_;
}

void FolderMenu::choose() {
    // The chooser may run its own event loop, during which this button can be destroyed. The guard
    // is checked before any member is touched again.
    QPointer<FolderMenu> self(this);
    const std::optional<QString> chosen = chooseFolder ? chooseFolder() : std::nullopt;
    if (!self)
        return;
    if (chosen)
        setFolder(*chosen);
    // Back from the dialog, the panel stays on top and usable.
    if (QWidget* panel = window()) {
        panel->raise();
        panel->update();
    }
}

QSize FolderMenu::sizeHint() const {
    const QFontMetricsF metrics(labelFont());
    // With a label 60 wide: 10 + 5 + 60 + 5 + 7.5 = 87.5, plus 9 on either side gives 105.5,
    // rounded up to 106.
    const double w = folderSize + gap + metrics.horizontalAdvance(labelText()) + gap + chevronSize;
    return QSize(int(std::ceil(w + 2 * padX)), int(std::ceil(metrics.height() + 2 * padY)));
}

void FolderMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, DarkScheme::white(0.07));

    const QColor ink = TextStyle::secondary();
    const QFontMetricsF metrics(labelFont());
    const double textW = metrics.horizontalAdvance(labelText());
    double x = r.left() + padX;
    const double cy = r.center().y();
    Symbols::draw(p, QStringLiteral("folder.fill"), QRectF(x, cy - folderSize / 2, folderSize, folderSize), ink);
    x += folderSize + gap;
    p.setFont(labelFont());
    p.setPen(ink);
    p.drawText(QRectF(x, r.top(), textW + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               labelText());
    x += textW + gap;
    Symbols::draw(p, QStringLiteral("chevron.up.chevron.down"),
                  QRectF(x, cy - chevronSize / 2, chevronSize, chevronSize), ink);
}
