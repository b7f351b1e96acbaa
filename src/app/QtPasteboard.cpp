/*
 * Reads and writes the system clipboard, either as plain text or as a copy of its formats that can
 * be put back later.
 */
#include "app/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

std::optional<QString> QtPasteboard::string() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

void QtPasteboard::setString(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
}

Pasteboard::Contents QtPasteboard::contents() const {
    Contents contents;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return contents;
    // Copies the bytes of each format now, so the result no longer depends on what the clipboard
    // holds later.
    for (const QString& format : data->formats())
        contents.append({format, data->data(format)});
    return contents;
}

void QtPasteboard::setContents(const Contents& contents) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // An empty list, as contents() returns when there is no data, clears the clipboard.
    if (contents.isEmpty()) {
        clipboard->clear();
        return;
    }
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : contents)
        data->setData(format, bytes);
    // The clipboard owns the data from here on.
    clipboard->setMimeData(data);
}
