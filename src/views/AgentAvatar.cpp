/*
 * Turns an agent into the look of a spark view, passing the view a whole new look each time.
 */
#include "views/AgentAvatar.h"

#include "model/Palette.h"

SparkView* AgentAvatar::make(double size, QWidget* parent) {
    auto* view = new SparkView(parent);
    SparkView::Look look;
    look.size = size;
    view->set(look);
    return view;
}

SparkView* AgentAvatar::makePlaceholder(double size, const QColor& color, QWidget* parent) {
    auto* view = new SparkView(parent);
    SparkView::Look look;
    look.color = color;
    look.size = size;
    view->set(look);
    return view;
}

void AgentAvatar::set(SparkView* view, const Agent& agent, double now) {
    // The size is carried over from the view's present look, since callers give it only when the
    // avatar is made.
    view->set({Palette::color(agent.colorIndex), agent.status, view->look().size, SparkView::seedFor(agent.id),
               agent.pulseAt, agent.id, agent.colorIndex, std::nullopt, agent.celebrateAt,
               SparkView::isResting(agent.paused, agent.status, agent.celebrateAt, now)});
}
