#include "hooks/HookPayload.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QTextBoundaryFinder>

namespace {

QJsonValue bounded(const QJsonValue& value) {
    if (value.isString()) {
        const QString text = value.toString();
        return text.size() > HookPayload::keptTextLimit
                   ? QJsonValue(HookPayload::boundedText(text, HookPayload::keptTextLimit))
                   : value;
    }
    if (value.isArray()) {
        QJsonArray list = value.toArray();
        for (qsizetype i = 0; i < list.size(); ++i)
            list[i] = bounded(list.at(i));
        return list;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = bounded(it.value());
        return object;
    }
    return value;
}

} // namespace

HookPayload HookPayload::from(QJsonObject whole) {
    QJsonObject shown = bounded(whole).toObject();
    return {std::move(whole), std::move(shown)};
}

QString HookPayload::boundedText(const QString& text, qsizetype max) {
    if (text.size() <= max)
        return text;
    // The unit after the cut decides whether the cut falls between two characters.
    const QString head = text.left(max + 1);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
    finder.setPosition(max);
    qsizetype cut = finder.isAtBoundary() ? max : finder.toPreviousBoundary();
    // One character longer than the bound (a run of combining marks) is cut inside, never in a pair.
    if (cut <= 0) {
        cut = max;
        if (cut > 0 && head.at(cut - 1).isHighSurrogate())
            --cut;
    }
    return text.left(cut) + QStringLiteral("…");
}
