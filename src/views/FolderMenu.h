#pragma once

#include <QAbstractButton>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QMenu;

// The composer's working-folder control: a capsule showing the chosen folder's last path component, whose
// menu lists the recent Code-session folders (at most 8, the home folder written "~"), "Choose another
// folder…" and, when the folder is optional, "No folder". In screenshot mode it is only the label.
class FolderMenu : public QAbstractButton {
    Q_OBJECT
public:
    explicit FolderMenu(QWidget* parent = nullptr);

    std::optional<QString> folder() const { return folder_; }
    void setFolder(const std::optional<QString>& folder);
    bool isOptional() const { return optional_; }
    void setOptional(bool optional);

    // The label's text: the folder's last path component, else "No folder" or "Choose folder".
    QString labelText() const;
    // A path as the menu lists it: the home folder (or anything below it) written with "~".
    static QString shownPath(const QString& path, const QString& home);
    // The last path component of a path ("b" for "/a/b/").
    static QString lastComponent(const QString& path);

    // The menu as it is built when it opens (the recent folders are read afresh each time).
    QMenu* buildMenu();

    // Where the recent folders come from and how a folder is chosen; tests replace them.
    static std::function<QStringList()> recentFolders;
    // Shows the folder chooser; none when the user cancelled.
    static std::function<std::optional<QString>()> chooseFolder;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void folderChanged(const std::optional<QString>& folder);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void choose();

    std::optional<QString> folder_;
    bool optional_ = false;
    QMenu* menu_ = nullptr;
};
