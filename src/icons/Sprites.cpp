#include "icons/Sprites.h"

namespace Sprites {
const QStringList& order() {
    static const QStringList keys;
    return keys;
}
const QHash<QString, QString>& names() {
    static const QHash<QString, QString> map;
    return map;
}
const QHash<QString, FramePair>& frames() {
    static const QHash<QString, FramePair> map;
    return map;
}
} // namespace Sprites
