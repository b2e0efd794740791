// SPDX-License-Identifier: Apache-2.0
// Planning a block of consecutive outputs: where each reads, and where the
// stream stands after them.
#pragma once

#include <cstdint>

// The step of the window and the new phase for the next output.
inline uint64_t advance_phase(uint32_t up, uint32_t down, uint32_t* phase) {
    if (up == 1) {
        return down;
    }
    const uint32_t advanced = down + *phase;
    *phase = advanced % up;
    return advanced / up;
}

// Where a block of outputs would leave the stream, and how many of its
// outputs have complete windows within `limit` samples.
struct BlockPlan {
    uint32_t phase;
    uint64_t pos;
    uint64_t needed;
    uint32_t planned;
};

// Plans up to Width consecutive outputs from (phase, pos, needed);
// place(k, phase, pos) records where output k of the block reads. The steps
// are advance_phase's without a division per output: with M = qL + r and the
// phase below L, (M + phase) div L is q or q + 1.
template <uint32_t Width, typename Place>
BlockPlan plan_block(uint32_t up, uint32_t down, uint32_t phase, uint64_t pos, uint64_t needed,
                     uint64_t limit, Place&& place) {
    BlockPlan plan{phase, pos, needed, 0};
    const uint32_t whole = down / up;
    const uint32_t rest = down % up;
    for (; plan.planned < Width && plan.needed <= limit; ++plan.planned) {
        uint64_t step = whole;
        plan.phase += rest;
        if (plan.phase >= up) {
            plan.phase -= up;
            ++step;
        }
        place(plan.planned, plan.phase, plan.pos);
        plan.pos += step;
        plan.needed += step;
    }
    return plan;
}
