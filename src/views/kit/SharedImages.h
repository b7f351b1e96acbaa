#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <functional>

// Pictures that widgets of one size and look share (a column of equal cards, rows of one width):
// QImage is shared on copy, so each widget keeps a copy and the memory is spent once. A picture is
// kept only while some widget holds a copy of it, and all of them within `bound` bytes, so memory
// comes back when the widgets go.
//
//   picture_ = plates.get(key, bytes, [&] { return render(); });   // picture_ a member
class SharedImages {
public:
    explicit SharedImages(qint64 bound) : bound_(bound) {}
    QImage get(const QString& key, qint64 bytes, const std::function<QImage()>& make);
    // Drops the pictures no widget holds any more; returns the bytes the rest take.
    qint64 prune();

private:
    QHash<QString, QImage> images_;
    qint64 bound_;
};
