#pragma once

#include "model/Models.h"
#include "views/kit/ChromeLayer.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class AnimationClock;
class IconSettings;
class Motion;

// The animated avatar every agent is drawn with. It picks the icon through IconSettings (unless
// given a fixed key), draws it with IconGlyph and moves it by status: working agents hop, spin or
// bob, waiting ones shake under a "!" badge, idle ones breathe, ended ones shrink and dim. A pulse
// draws an expanding ring; a celebration spins and hops it, throws confetti and pops a check mark.
// Every frame is computed from the frame's time and the two event dates; nothing else is kept.
//
//   auto* avatar = new SparkView(row);
//   avatar->set({Palette::color(a.colorIndex), a.status, 30, SparkView::seedFor(a.id), a.pulseAt,
//                a.id, a.colorIndex, std::nullopt, a.celebrateAt, SparkView::isResting(a)});
//
// The widget is size × size for layouts; the ring, glow, confetti and badge reach beyond it (drawn
// on a layer that takes no place and no clicks). It takes frames from the AnimationClock: 24 a
// second while working or waiting and for 2.2 s after a pulse or celebration, 12 when calm, none
// when ended.
class SparkView : public QWidget {
    Q_OBJECT
public:
    // The avatar's inputs (dates in seconds since 1970, as the store keeps them).
    struct Look {
        QColor color;
        AgentStatus status = AgentStatus::idle;
        double size = 24;
        double seed = 0;
        std::optional<double> pulseAt;
        std::optional<QString> agentId;
        qint64 colorIndex = 0;
        std::optional<QString> iconKey;
        std::optional<double> celebrateAt;
        bool resting = false;
        bool operator==(const Look&) const = default;
    };

    // The pose of one frame.
    struct Pose {
        double rotation = 0; // radians, clockwise
        double scaleX = 1;
        double scaleY = 1;
        double lift = 0; // upward, as a fraction of size
        double glow = 0.15;
        double opacity = 0.85;
    };

    explicit SparkView(QWidget* parent = nullptr, AnimationClock* clock = nullptr);

    const Look& look() const { return look_; }
    // Same inputs again change nothing.
    void set(const Look& look);
    // How far the avatar has come in or gone out (0 to about 1): its scale about its centre and its
    // opacity, for a container's transition.
    void setPresence(double presence);
    double presence() const { return presence_; }

    // The phase seed of an agent's avatar: |hash(id) mod 997| / 37, the same in every view for the
    // life of the process.
    static double seedFor(const QString& agentId);
    // Drawn resting: paused, or idle without a celebration in the last 6 s.
    static bool isResting(bool paused, AgentStatus status, std::optional<double> celebrateAt, double now);
    // The icon key the avatar draws.
    static QString keyFor(const Look& look, const IconSettings& icons);
    // Animation time of a frame at `now` (seconds since 1970): seconds since 1 Jan 2001 plus the seed.
    static double animationTime(double now, double seed);
    static Pose motion(double t, const QString& key, bool creature, AgentStatus status);
    static Pose withCelebration(Pose pose, double since);
    // Seconds between frames at `now`, or 0 when the avatar is still.
    static double frameInterval(const Look& look, double now);

    // Draws the avatar centred on `centre` as it is at `now`, `restingAmount` 0..1 of the way to grey.
    // Pure: the same inputs give the same picture.
    static void paint(QPainter& painter, const QPointF& centre, const Look& look, double now, const IconSettings& icons,
                      double restingAmount);
    // How far the drawing can reach beyond the size × size square, on every side.
    static double reach(double size);
    // What a frame at `now` covers, relative to the avatar's centre; a null rectangle when it may
    // cover the whole reach (confetti).
    static QRectF extent(const Look& look, double now, const IconSettings& icons);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    class Layer;
    void reschedule();
    void frame();

    AnimationClock* clock_;
    Look look_;
    Layer* layer_;
    Motion* resting_;
    double interval_ = -1;
    bool shown_ = false;
    double presence_ = 1;
    // The time of the last frame the clock asked for (-1: draw as of now), and what the last paint
    // covered, relative to the centre.
    double drawTime_ = -1;
    QRectF painted_;
};
