// SPDX-License-Identifier: Apache-2.0
// The streaming step: which of a call's outputs each kernel computes, and
// what the converter keeps for the next call.
#include <cstring>

#include "frontend/resampler.h"
#include "frontend/resampler_plan.h"
#include "frontend/resampler_state.h"

namespace {

// One call's view of the stream. The next output's window is the combined
// sequence history ++ input from index `pos` for N samples; `needed` input
// samples complete it.
struct Call {
    Resampler* resampler;
    const float* input;
    uint32_t input_count;
    float* output;
    uint32_t capacity;
    const float* history;
    uint64_t held;
    uint64_t n_taps;
    uint64_t bridged;    // input samples copied into the bridge after the history
    bool bridge_filled;  // the bridge holds this call's history and input
    uint64_t pos;
    uint64_t needed;
    uint32_t phase;
    uint32_t count;
};

uint32_t room(const Call& c) {
    return c.capacity - c.count;
}

// The history and the start of the input side by side, for the wide kernel
// on the outputs whose windows begin in the history.
void fill_bridge(Call& c) {
    const Resampler* r = c.resampler;
    if (r->bridge == nullptr || c.held == 0 || c.input_count == 0 || c.capacity < WIDE_BLOCK) {
        return;
    }
    c.bridged = c.input_count < r->bridge_reach ? c.input_count : r->bridge_reach;
    std::memcpy(r->bridge, c.history, static_cast<size_t>(c.held) * sizeof(float));
    std::memcpy(r->bridge + c.held, c.input, static_cast<size_t>(c.bridged) * sizeof(float));
    c.bridge_filled = true;
}

// Moves the stream past a block of outputs just written.
void take_plan(Call& c, const BlockPlan& plan) {
    c.count += plan.planned;
    c.phase = plan.phase;
    c.pos = plan.pos;
    c.needed = plan.needed;
}

// Moves a decimator (L = 1, phase always 0) past `outputs` outputs.
void skip_decimated(Call& c, uint64_t outputs) {
    c.count += static_cast<uint32_t>(outputs);
    c.pos += outputs * c.resampler->down;
    c.needed += outputs * c.resampler->down;
}

// Whole passes of the plane kernel (L = 1): output i of the run needs
// `needed + i*M` samples.
bool plane_run(Call& c) {
    const Resampler* r = c.resampler;
    if (r->plane_block == nullptr || room(c) < PLANE_PASS) {
        return false;
    }
    const uint64_t complete = (c.input_count - c.needed) / r->down + 1;
    const uint64_t space = room(c);
    uint64_t passes = (complete < space ? complete : space) / PLANE_PASS;
    passes = passes < MAX_PLANE_PASSES ? passes : MAX_PLANE_PASSES;
    if (passes == 0) {
        return false;
    }
    r->plane_block(r->reversed_rows, static_cast<uint32_t>(c.n_taps), r->down,
                   c.input + (c.pos - c.held), static_cast<uint32_t>(passes), r->planes,
                   r->plane_stride, c.output + c.count);
    skip_decimated(c, passes * PLANE_PASS);
    return true;
}

// WIDE_BLOCK outputs of the wide kernel whose windows all end within `limit`
// input samples; combined index i is base[i - offset]. False when the
// converter has no wide kernel.
bool wide_run(Call& c, const float* base, uint64_t offset, uint64_t limit) {
    const Resampler* r = c.resampler;
    if (r->wide_block == nullptr || room(c) < WIDE_BLOCK) {
        return false;
    }
    const double* rows[WIDE_BLOCK];
    const float* oldest[WIDE_BLOCK];
    const BlockPlan plan =
        plan_block<WIDE_BLOCK>(r->up, r->down, c.phase, c.pos, c.needed, limit,
                               [&](uint32_t k, uint32_t block_phase, uint64_t block_pos) {
                                   rows[k] = r->reversed_rows + size_t{block_phase} * c.n_taps;
                                   oldest[k] = base + (block_pos - offset);
                               });
    if (plan.planned != WIDE_BLOCK) {
        return false;
    }
    r->wide_block(rows, oldest, static_cast<uint32_t>(c.n_taps), c.output + c.count);
    take_plan(c, plan);
    return true;
}

// DECIMATOR_BLOCK outputs of the portable decimator kernel (L = 1).
bool decimator_run(Call& c) {
    const Resampler* r = c.resampler;
    if (r->up != 1 || room(c) < DECIMATOR_BLOCK ||
        c.needed + uint64_t{DECIMATOR_BLOCK - 1} * r->down > c.input_count) {
        return false;
    }
    decimator_output_block(r->coefficients, static_cast<uint32_t>(c.n_taps),
                           c.input + (c.pos - c.held) + (c.n_taps - 1), r->down,
                           c.output + c.count);
    skip_decimated(c, DECIMATOR_BLOCK);
    return true;
}

// OUTPUT_BLOCK outputs of the portable kernel whose windows are all complete.
bool output_block_run(Call& c) {
    const Resampler* r = c.resampler;
    if (room(c) < OUTPUT_BLOCK) {
        return false;
    }
    const float* h[OUTPUT_BLOCK];
    const float* newest[OUTPUT_BLOCK];
    const BlockPlan plan =
        plan_block<OUTPUT_BLOCK>(r->up, r->down, c.phase, c.pos, c.needed, c.input_count,
                                 [&](uint32_t k, uint32_t block_phase, uint64_t block_pos) {
                                     h[k] = r->coefficients + block_phase;
                                     newest[k] = c.input + (block_pos - c.held) + (c.n_taps - 1);
                                 });
    if (plan.planned != OUTPUT_BLOCK) {
        return false;
    }
    polyphase_output_block(h, r->up, static_cast<uint32_t>(c.n_taps), newest, c.output + c.count);
    take_plan(c, plan);
    return true;
}

// With the branch-plane kernel, the next block of outputs whose windows are
// complete, wherever they begin (the kernel reads the history and the input);
// false when the converter has no such kernel.
bool branch_plane_run(Call& c) {
    const Resampler* r = c.resampler;
    if (r->branch_planes == nullptr) {
        return false;
    }
    const uint64_t up = r->up;
    const uint64_t down = r->down;
    // Output k of the call is complete when floor((k*M + phase) / L), the
    // samples it needs beyond the next output's, is at most `ahead`.
    const uint64_t ahead = c.input_count - c.needed;
    const uint64_t complete = ((ahead + 1) * up - c.phase - 1) / down + 1;
    uint64_t outputs = complete < room(c) ? complete : room(c);
    outputs = outputs < BRANCH_PLANE_LANES * up ? outputs : BRANCH_PLANE_LANES * up;
    r->branch_planes(BranchPlaneBlock{.rows = r->reversed_rows,
                                      .taps_per_phase = static_cast<uint32_t>(c.n_taps),
                                      .up = r->up,
                                      .down = r->down,
                                      .phase = c.phase,
                                      .history = c.history,
                                      .held = c.held,
                                      .input = c.input,
                                      .input_count = c.input_count,
                                      .pos = c.pos,
                                      .outputs = static_cast<uint32_t>(outputs),
                                      .planes = r->branch_plane_store,
                                      .output = c.output + c.count});
    const uint64_t advanced = outputs * down + c.phase;
    c.count += static_cast<uint32_t>(outputs);
    c.phase = static_cast<uint32_t>(advanced % up);
    c.pos += advanced / up;
    c.needed += advanced / up;
    return true;
}

// A block of outputs by the fastest kernel that can take one here: the
// windows of the outputs lie in the input (pos >= held) or in the bridge.
// Windows that begin in the history have no portable block kernel; without a
// bridge filled by this call (no wide kernel, no input, little room) they
// are computed one at a time. Strong upsampling reaches this with a full
// history: many outputs share one window and need no input at all.
bool block_run(Call& c) {
    if (c.pos >= c.held) {
        return plane_run(c) || wide_run(c, c.input, c.held, c.input_count) || decimator_run(c) ||
               output_block_run(c);
    }
    return c.bridge_filled && c.needed <= c.bridged &&
           wide_run(c, c.resampler->bridge, 0, c.bridged);
}

// One output whose window may straddle the history and the input.
void single_output(Call& c) {
    const Resampler* r = c.resampler;
    const uint64_t step = advance_phase(r->up, r->down, &c.phase);
    const uint64_t newest = c.pos + c.n_taps - 1;  // combined index, j = 0
    uint32_t input_terms = 0;
    const float* input_newest = c.input;
    const float* history_newest = c.history;
    if (newest >= c.held) {
        const uint64_t in_window = newest - c.held + 1;
        input_terms = static_cast<uint32_t>(in_window < c.n_taps ? in_window : c.n_taps);
        input_newest = c.input + (newest - c.held);
    }
    if (input_terms < c.n_taps) {
        history_newest = c.history + (newest - input_terms);
    }
    c.output[c.count] =
        polyphase_output(r->coefficients + c.phase, r->up, static_cast<uint32_t>(c.n_taps),
                         input_newest, input_terms, history_newest);
    ++c.count;
    c.pos += step;
    c.needed += step;
}

// Keeps what the next window needs: the rest of the history (compacted to
// the front) and the consumed input from the window's first sample on.
void keep_history(const Call& c, uint64_t taken) {
    Resampler* r = c.resampler;
    float* store = r->history;
    uint64_t kept;
    uint64_t first_input;
    if (c.pos < c.held) {
        kept = c.held - c.pos;
        if (r->history_start + c.pos > 0) {
            std::memmove(store, c.history + c.pos, static_cast<size_t>(kept) * sizeof(float));
        }
        first_input = 0;
    } else {
        kept = 0;
        first_input = c.pos - c.held;
    }
    const uint64_t appended = taken - first_input;
    if (appended > 0) {
        std::memcpy(store + kept, c.input + first_input,
                    static_cast<size_t>(appended) * sizeof(float));
    }
    r->history_start = 0;
    r->history_end = static_cast<uint32_t>(kept + appended);
}

}  // namespace

void resampler_process(Resampler* resampler, const float* input, uint32_t input_count,
                       float* output, uint32_t output_capacity, uint32_t* consumed,
                       uint32_t* produced) {
    *consumed = 0;
    *produced = 0;
    if (resampler == nullptr) {
        return;
    }
    if (input == nullptr) {
        input_count = 0;
    }
    if (output == nullptr) {
        output_capacity = 0;
    }
    if (resampler->taps == 0) {
        // Pass-through.
        const uint32_t n = input_count < output_capacity ? input_count : output_capacity;
        if (n > 0) {
            std::memmove(output, input, size_t{n} * sizeof(float));  // may be converted in place
        }
        *consumed = n;
        *produced = n;
        return;
    }
    const uint64_t held = resampler->history_end - resampler->history_start;
    const uint64_t n_taps = resampler->taps_per_phase;
    Call c{.resampler = resampler,
           .input = input,
           .input_count = input_count,
           .output = output,
           .capacity = output_capacity,
           .history = resampler->history + resampler->history_start,
           .held = held,
           .n_taps = n_taps,
           .bridged = 0,
           .bridge_filled = false,
           .pos = 0,
           .needed = n_taps - held,
           .phase = resampler->phase,
           .count = 0};
    fill_bridge(c);
    while (c.count < c.capacity && c.needed <= c.input_count) {
        if (!branch_plane_run(c) && !block_run(c)) {
            single_output(c);
        }
    }
    resampler->phase = c.phase;
    const uint64_t taken = c.needed < c.input_count ? c.needed : c.input_count;
    keep_history(c, taken);
    *consumed = static_cast<uint32_t>(taken);
    *produced = c.count;
}
