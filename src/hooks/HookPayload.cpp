#include "hooks/HookPayload.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QTextBoundaryFinder>

#include <optional>

namespace {

// The value with every long text cut; none when nothing in it is long. What is unchanged is not assigned
// back: each assignment may copy the whole container, megabytes of it for the texts this is for.
std::optional<QJsonValue> bounded(const QJsonValue& value) {
    if (value.isString()) {
        const QString text = value.toString();
        if (text.size() <= HookPayload::keptTextLimit)
            return std::nullopt;
        return QJsonValue(HookPayload::boundedText(text, HookPayload::keptTextLimit));
    }
    if (value.isArray()) {
        QJsonArray list = value.toArray();
        bool changed = false;
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (std::optional<QJsonValue> cut = bounded(list.at(i))) {
                list[i] = *cut;
                changed = true;
            }
        }
        return changed ? std::optional<QJsonValue>(list) : std::nullopt;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        bool changed = false;
        for (const QString& key : object.keys()) {
            if (std::optional<QJsonValue> cut = bounded(object.value(key))) {
                object.insert(key, *cut);
                changed = true;
            }
        }
        return changed ? std::optional<QJsonValue>(object) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

HookPayload HookPayload::from(QJsonObject whole) {
    const std::optional<QJsonValue> cut = bounded(whole);
    QJsonObject shown = cut ? cut->toObject() : whole;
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
