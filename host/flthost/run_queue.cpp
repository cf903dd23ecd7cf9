/*
 * Builds the chains of filter objects that the workers run, in queue order. LoadQueue comes first
 * and leaves the libraries and settings blocks in queue; MakeStages needs only those to build
 * further chains, without reading a settings file again. The stages hold plain library pointers,
 * so first and queue must outlive them.
 */
#include "run_queue.h"

#include "report.h"
#include "settings_block.h"
#include "settings_file.h"

int LoadQueue(const kit::Library& first, const RunPlan& plan, Queue& queue, std::vector<Stage>& stages) {
    for (size_t i = 0; i < plan.queue.size(); ++i) {
        const kit::Library* library = &first;
        if (i > 0) {
            auto next = std::make_unique<kit::Library>();
            std::string error;
            if (!next->Load(plan.queue[i].plugin, error)) return Fail(kBadInput, plan.queue[i].plugin, error);
            // Moving the unique_ptr leaves the library at its address, so this pointer stays valid
            // while the vector grows.
            library = next.get();
            queue.loaded.push_back(std::move(next));
        }
        std::string error;
        kit::FilterPtr filter = library->Create(error);
        if (!filter) return Fail(kBadInput, library->path(), error);
        std::optional<std::vector<uint8_t>> block;
        if (plan.queue[i].settings) {
            block.emplace();
            if (int status = LoadSettingsFile(*library, *filter, *plan.queue[i].settings, &*block)) return status;
        }
        queue.libraries.push_back(library);
        // An entry without a settings file stores an empty optional, which makes MakeStages skip
        // LoadBlock for it.
        queue.blocks.push_back(std::move(block));
        stages.push_back({library, std::move(filter)});
    }
    return kSuccess;
}

int MakeStages(const Queue& queue, std::vector<Stage>& stages) {
    for (size_t i = 0; i < queue.libraries.size(); ++i) {
        std::string error;
        kit::FilterPtr filter = queue.libraries[i]->Create(error);
        if (!filter) return Fail(kBadInput, queue.libraries[i]->path(), error);
        if (queue.blocks[i] && kit::LoadBlock(*filter, *queue.blocks[i]) != 1)
            return Fail(kBadInput, queue.libraries[i]->path(), "a second filter object refused the settings block");
        stages.push_back({queue.libraries[i], std::move(filter)});
    }
    return kSuccess;
}
