#pragma once

#include <QJsonObject>
#include <QString>

// One hook post as the store takes it in. The server builds it on its own thread, where going through a
// field of megabytes keeps the panel waiting for nothing: `shown` is the post with every text bounded, for
// everything the store shows or keeps; `whole` is the post as it arrived, for what a held request answers
// for (its input and suggestions) and the few readings that need the whole text.
struct HookPayload {
    // What is kept of any one text, in UTF-16 units: a few KB is more than the panel shows, and a field
    // of megabytes would cost seconds on every repaint.
    static constexpr qsizetype keptTextLimit = 4096;

    QJsonObject whole;
    QJsonObject shown;

    // Bounds every text of `whole`, however deep; costs time in proportion to the post's texts.
    static HookPayload from(QJsonObject whole);

    // The text itself when it has at most `max` UTF-16 units; else its start, cut at the last character
    // boundary within `max`, followed by "…". Looks only at the start, so it is cheap on megabytes.
    static QString boundedText(const QString& text, qsizetype max);
};
