#pragma once

#include <QString>

// Text helpers that count what a person sees (grapheme clusters), not UTF-16 units.
namespace Text {
// The first `count` grapheme clusters.
QString leftGraphemes(const QString& text, qsizetype count);
// The text itself when it has at most `max` grapheme clusters, else the first `max` followed by "…".
QString truncated(const QString& text, qsizetype max);
// The text itself when it has at most `max` UTF-16 units; else its start, cut at the last character
// boundary within `max`, followed by "…". Looks only at the start, so it is cheap on megabytes.
QString bounded(const QString& text, qsizetype max);
// The last component of a file path: "b" for "/a/b/", "/" for "/", "" for "".
QString lastPathComponent(const QString& path);
} // namespace Text
