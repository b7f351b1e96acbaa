#pragma once

#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class AgentStore;
class QTextStream;
class QWidget;
class RootView;
class TestClock;

// "--demo --render-shots <dir>": pictures of single parts of the demo panel at three scales, each
// cut to its visible pixels with a transparent margin, written as PNG files.
namespace ShotRenderer {
// One picture: its file's base name, the parts it shows (none: the whole panel) and the panel flags
// it needs.
struct Part {
    QString name;
    std::optional<QSet<QString>> parts;
    bool reply = false;
    bool compose = false;
    bool icons = false;
};
struct Scale {
    QString label;
    double scale;
};

const QList<Part>& parts();
const QList<Scale>& scales();

// The folder after "--render-shots"; nothing when the flag or its value is missing. Only honoured
// in demo mode.
std::optional<QString> directoryArgument(const QStringList& arguments);

// Renders and writes every picture, one line on `out` per file written ("<file> <w>x<h>") and one
// per picture with nothing visible ("<base>: render failed"). A file that cannot be written is
// reported on `err` with its path and the reason, and gets no line on `out`. Returns whether every
// file that was rendered was also written. Sets ShotMode for the rest of the process. Main thread.
bool run(AgentStore& store, const QString& directory, QTextStream& out, QTextStream& err);

// The panel's root for one picture: the store's parts and flags set, laid out, and every motion
// run to its end by advancing `clock` (the installed clock) a few seconds. Main thread.
std::unique_ptr<RootView> build(AgentStore& store, const Part& part, TestClock& clock);
// `root` drawn at `scale` pixels per point, uncut; nothing for an empty root.
std::optional<QImage> render(QWidget* root, double scale);

// `image` cut to its visible pixels (alpha 7 or more of 255), with `pad` transparent pixels on every
// side; nothing when no pixel is visible.
std::optional<QImage> crop(const QImage& image, int pad);
} // namespace ShotRenderer
