#pragma once

#include "platform/Accessibility.h"

#include <QByteArray>
#include <QSet>
#include <QString>

// Finds the Claude app's windows on every desktop. An application's "AXWindows" may leave out windows that sit on
// another desktop; those are looked for by element id among the window server's windows of the process, with the
// ids found cached per process and the windows not found left alone for 300 s. On AT-SPI every window is in the
// tree already and there are no element ids to try, so the search finds nothing and the list stays the tree's.
namespace AXWindows {

// The app's windows: its "AXWindows" in order, then those found on other desktops.
QList<AXElement> all(const AXElement& app);
// The diagnostic report of the windows route.
QString debug(const AXElement& app);

// ---- The steps, open for tests ----
// Window numbers of a process's ordinary windows larger than 200 × 200.
QSet<quint32> windowIDs(qint64 pid);
// The 20-byte token that names an element of another process.
QByteArray remoteToken(qint64 pid, quint64 elementId);
std::optional<AXElement> element(qint64 pid, quint64 elementId);
QList<AXElement> offDesktop(qint64 pid, const QSet<quint32>& wanted, bool remember, quint64 limit);
QString describe(const AXElement& window);
// Forgets the caches (tests).
void reset();

} // namespace AXWindows
