// SPDX-License-Identifier: Apache-2.0
#include "platform/trigonometry.h"

#include "platform/trigonometry_steps.h"

// Forwards the run-time calls to the inline steps in trigonometry_steps.h.
double trig_sin(double x) {
    return trig_sin_steps(x);
}

double trig_cos(double x) {
    return trig_cos_steps(x);
}
