// The filters of a run's queue: each plug-in loaded once, each worker's filter objects made from
// the same settings blocks.
#pragma once

#include "library.h"
#include "run_frame.h"
#include "run_plan.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct Queue {
    std::vector<std::unique_ptr<kit::Library>> loaded;  // every plug-in after the first
    std::vector<const kit::Library*> libraries;
    std::vector<std::optional<std::vector<uint8_t>>> blocks;
};

// The first worker's filters, each from its settings file when one is given. Exit status.
int LoadQueue(const kit::Library& first, const RunPlan& plan, Queue& queue, std::vector<Stage>& stages);
// Another worker's filters, made from the blocks the first ones took. Exit status.
int MakeStages(const Queue& queue, std::vector<Stage>& stages);
