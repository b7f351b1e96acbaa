#pragma once

// A spring given as the panel describes it: response (seconds, the period of the undamped
// oscillation) and damping fraction (1 = critically damped, below 1 overshoots). It has a closed
// form, so a motion's value at any time follows from where it started and how fast it was moving.
struct Spring {
    double response = 0.35;
    double dampingFraction = 0.8;

    struct State {
        double offset;   // distance from the target
        double velocity; // per second
    };

    // Offset and velocity `t` seconds after starting at `offset` with `velocity`, the target at 0.
    State evaluate(double offset, double velocity, double t) const;
    // The step response: 0 at t = 0, tending to 1.
    double step(double t) const { return 1.0 - evaluate(1.0, 0.0, t).offset; }
};

// An ease-in-out curve over a fixed duration (the Parts' "ease-in-out animation of d seconds").
struct Ease {
    double duration = 0.35;
    // Progress 0..1 at time t (clamped), smooth at both ends.
    double progress(double t) const;
};
