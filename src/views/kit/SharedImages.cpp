/*
 * Hands out shared images by key, relying on QImage's reference count to tell which are still in
 * use.
 */
#include "views/kit/SharedImages.h"

QImage SharedImages::get(const QString& key, qint64 bytes, const std::function<QImage()>& make) {
    if (const auto it = images_.constFind(key); it != images_.constEnd())
        return *it;
    const QImage image = make();
    // An image above a quarter of the bound, or beyond the room left, is returned without being
    // kept.
    if (bytes <= bound_ / 4 && prune() + bytes <= bound_)
        images_.insert(key, image);
    return image;
}

qint64 SharedImages::prune() {
    qint64 held = 0;
    for (auto it = images_.begin(); it != images_.end();) {
        if (it->isDetached()) {
            it = images_.erase(it);
        } else {
            held += it->sizeInBytes();
            ++it;
        }
    }
    return held;
}
