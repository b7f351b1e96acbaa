/*
 * Cuts text at grapheme boundaries and takes the last component of a path. The two grapheme
 * functions share boundaryAfter, whose -1 tells them to return the text whole.
 */
#include "model/Text.h"

#include "hooks/HookPayload.h"

#include <QTextBoundaryFinder>

namespace Text {

namespace {
// Position after the first `count` grapheme clusters, or -1 when the text has no more than that.
qsizetype boundaryAfter(const QString& text, qsizetype count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype pos = 0;
    while (seen < count) {
        pos = finder.toNextBoundary();
        // Reaching the end counts as "no more than that": for "abc", count 3 gives -1 and count 2
        // gives 2, so truncated adds "…" only when something is really cut off.
        if (pos < 0 || pos >= text.size())
            return -1;
        ++seen;
    }
    return pos;
}
} // namespace

QString leftGraphemes(const QString& text, qsizetype count) {
    if (count <= 0)
        return {};
    const qsizetype pos = boundaryAfter(text, count);
    return pos < 0 ? text : text.left(pos);
}

QString truncated(const QString& text, qsizetype max) {
    if (max <= 0)
        return text.isEmpty() ? text : QStringLiteral("…");
    const qsizetype pos = boundaryAfter(text, max);
    return pos < 0 ? text : text.left(pos) + QStringLiteral("…");
}

QString bounded(const QString& text, qsizetype max) {
    return HookPayload::boundedText(text, max);
}

QString lastPathComponent(const QString& path) {
    qsizetype end = path.size();
    // Stops at one character so that "/" or "//" ends as "/" instead of an empty string.
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    if (end == 1 && path.at(0) == QLatin1Char('/'))
        return QStringLiteral("/");
    const QString trimmed = path.left(end);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace Text
