#include "app/ShotRenderer.h"

#include "app/shell/ShotMode.h"
#include "model/AgentStore.h"
#include "platform/Clock.h"
#include "views/RootView.h"
#include "views/kit/AnimationClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QResizeEvent>
#include <QSaveFile>
#include <QTextStream>

#include <cmath>
#include <memory>

namespace {
QSet<QString> keys(std::initializer_list<const char*> names) {
    QSet<QString> set;
    for (const char* name : names)
        set.insert(QString::fromLatin1(name));
    return set;
}

// Hands a hidden widget tree the resize and move events that Qt keeps back until it is shown: the
// members lay themselves out from those.
bool sendPendingGeometry(QWidget* root) {
    bool sent = false;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : std::as_const(widgets)) {
        if (w->testAttribute(Qt::WA_PendingMoveEvent)) {
            w->setAttribute(Qt::WA_PendingMoveEvent, false);
            QMoveEvent event(w->pos(), w->pos());
            QCoreApplication::sendEvent(w, &event);
            sent = true;
        }
        if (w->testAttribute(Qt::WA_PendingResizeEvent)) {
            w->setAttribute(Qt::WA_PendingResizeEvent, false);
            QResizeEvent event(w->size(), QSize()); // as Qt sends it on show: no old size
            QCoreApplication::sendEvent(w, &event);
            sent = true;
        }
    }
    return sent;
}

// Lays the root out at its own size. Its size follows its members' heights, which follow its width,
// so it takes a few rounds to settle.
void layOut(QWidget* root) {
    for (int round = 0; round < 20; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        bool changed = sendPendingGeometry(root);
        const QSize want = root->sizeHint();
        if (want != root->size()) {
            root->resize(want);
            changed = true;
        }
        if (!changed)
            return;
    }
}

// Writes `image` as PNG to `path`, replacing it whole or not at all; the reason when it failed.
std::optional<QString> writePng(const QImage& image, const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (!image.save(&file, "PNG")) {
        file.cancelWriting();
        // A failed write of the encoded bytes (a full disk) shows in the file's error.
        return file.error() != QFileDevice::NoError ? file.errorString()
                                                    : QStringLiteral("the picture could not be encoded as PNG");
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}
} // namespace

const QList<ShotRenderer::Part>& ShotRenderer::parts() {
    static const QList<Part> list{
        {QStringLiteral("usage"), keys({"header", "usage"})},
        {QStringLiteral("permission"), keys({"card:permission"})},
        {QStringLiteral("question"), keys({"card:turnAsk"})},
        {QStringLiteral("done"), keys({"card:done"})},
        {QStringLiteral("agents"), keys({"list"}), true},
        {QStringLiteral("new-task"), keys({"composer"}), false, true},
        {QStringLiteral("icons"), keys({"picker"}), false, false, true},
        {QStringLiteral("panel"), std::nullopt},
    };
    return list;
}

const QList<ShotRenderer::Scale>& ShotRenderer::scales() {
    static const QList<Scale> list{
        {QStringLiteral("1.25"), 1.25},
        {QStringLiteral("2.5"), 2.5},
        {QStringLiteral("3.75"), 3.75},
    };
    return list;
}

std::unique_ptr<RootView> ShotRenderer::build(AgentStore& store, const Part& part, TestClock& clock) {
    store.shotParts = part.parts;
    store.setReplyingTo(part.reply ? std::optional<QString>(QStringLiteral("d1")) : std::nullopt);
    store.setComposing(part.compose);
    store.setPickingIcons(part.icons);
    auto root = std::make_unique<RootView>(&store, PanelActions{}, [](QSizeF) {});
    // Shown without a window, so its motions take frames; then the held clock runs until every
    // arrival, fade and grow has finished: a picture shows the panel at rest, not the first instant
    // of its animations.
    root->setAttribute(Qt::WA_DontShowOnScreen);
    layOut(root.get());
    root->show();
    for (int step = 0; step < 24; ++step) {
        clock.advance(0.25);
        AnimationClock::shared().tick();
        QCoreApplication::processEvents();
        layOut(root.get());
    }
    return root;
}

std::optional<QImage> ShotRenderer::render(QWidget* root, double scale) {
    const QSize size = root->size();
    const int w = int(std::ceil(size.width() * scale));
    const int h = int(std::ceil(size.height() * scale));
    if (w < 1 || h < 1)
        return std::nullopt;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    {
        QPainter painter(&image);
        root->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    image.setDevicePixelRatio(1);
    return image;
}

std::optional<QString> ShotRenderer::directoryArgument(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("--render-shots"));
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    return arguments.at(at + 1);
}

bool ShotRenderer::run(AgentStore& store, const QString& directory, QTextStream& out, QTextStream& err) {
    ShotMode::setOn(true);
    QDir().mkpath(directory);
    const QDir dir(directory);
    bool allWritten = true;
    // Time stands still between pictures and moves only to let each one settle.
    Clock* before = &Clock::current();
    TestClock held(Clock::now());
    Clock::install(&held);
    const double start = held.nowSeconds();
    for (const Part& part : parts()) {
        for (const Scale& scale : scales()) {
            const QString base = part.name + QLatin1Char('@') + scale.label + QLatin1Char('x');
            // Built afresh for each picture: views read the parts and the screenshot flag when built.
            held.set(start);
            const auto root = build(store, part, held);
            const auto image = render(root.get(), scale.scale);
            const int pad = int(std::lround(scale.scale * 12));
            const auto cropped = image ? crop(*image, pad) : std::nullopt;
            if (!cropped) {
                out << base << ": render failed\n";
                out.flush();
                continue;
            }
            const QString file = base + QStringLiteral(".png");
            const QString path = dir.filePath(file);
            if (const auto error = writePng(*cropped, path)) {
                allWritten = false;
                err << "Wispdeck: couldn't write " << path << ": " << *error << '\n';
                err.flush();
                continue;
            }
            out << file << ' ' << cropped->width() << 'x' << cropped->height() << '\n';
            out.flush();
        }
    }
    Clock::install(before);
    return allWritten;
}

std::optional<QImage> ShotRenderer::crop(const QImage& image, int pad) {
    if (image.isNull() || pad < 0)
        return std::nullopt;
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int left = pixels.width(), right = -1, top = pixels.height(), bottom = -1;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            if (qAlpha(row[x]) < 7)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0)
        return std::nullopt;
    const QRect cut(QPoint(left, top), QPoint(right, bottom));
    QImage result(cut.width() + 2 * pad, cut.height() + 2 * pad, QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return std::nullopt;
    result.fill(Qt::transparent);
    {
        QPainter painter(&result);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QPoint(pad, pad), pixels, cut);
    }
    return result;
}
