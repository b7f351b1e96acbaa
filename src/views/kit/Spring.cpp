/*
 * Solves the damped oscillator in closed form, with one formula each for under-, critical and
 * overdamping, and eases with a cubic; neither keeps state between calls.
 */
#include "views/kit/Spring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

Spring::State Spring::evaluate(double x0, double v0, double t) const {
    if (t <= 0)
        return {x0, v0};
    // The floor keeps a response of 0 from dividing by zero.
    const double w = 2.0 * std::numbers::pi / std::max(response, 1e-6);
    const double z = std::max(dampingFraction, 0.0);
    if (z < 1.0) {
        const double wd = w * std::sqrt(1.0 - z * z);
        const double decay = std::exp(-z * w * t);
        const double c = std::cos(wd * t), s = std::sin(wd * t);
        // Chosen so that the speed at t = 0 comes out as v0.
        const double b = (v0 + z * w * x0) / wd;
        const double x = decay * (x0 * c + b * s);
        const double v = decay * ((-x0 * wd + b * -z * w) * s + (b * wd - z * w * x0) * c);
        return {x, v};
    }
    if (z == 1.0) {
        const double decay = std::exp(-w * t);
        const double b = v0 + w * x0;
        return {decay * (x0 + b * t), decay * (b - w * (x0 + b * t))};
    }
    const double root = w * std::sqrt(z * z - 1.0);
    const double r1 = -z * w + root, r2 = -z * w - root;
    // c1 and c2 solve c1 + c2 = x0 and c1 * r1 + c2 * r2 = v0.
    const double c2 = (v0 - r1 * x0) / (r2 - r1);
    const double c1 = x0 - c2;
    const double e1 = std::exp(r1 * t), e2 = std::exp(r2 * t);
    return {c1 * e1 + c2 * e2, c1 * r1 * e1 + c2 * r2 * e2};
}

double Ease::progress(double t) const {
    if (duration <= 0)
        return 1.0;
    const double p = std::clamp(t / duration, 0.0, 1.0);
    // A quarter of the way through, progress is 0.0625 * 2.5 = 0.156.
    return p * p * (3.0 - 2.0 * p);
}
