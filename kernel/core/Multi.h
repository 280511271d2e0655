// Multi-threaded synthesis: a context splits into sub-contexts, one per
// independent group of entities, each run by its own worker thread; every
// later run of the context runs the groups in parallel and sums their outputs.
//
//   int n = Pherin::splitContext(ctx);   // number of groups (0 for an empty model), or a
//                                        // negative error; a split context is left as it is
//   ctx->synthesis().run(seconds, true)  // one round: every worker runs its group, the
//                                        // caller waits for all, then the outputs are merged
//   Pherin::stopWorkers(ctx);            // ends the workers (3 s timeout each) and destroys
//                                        // the sub-contexts; run by the registry's clear
#pragma once

#include "pherin_export.h"

#include <atomic>
#include <memory>
#include <pthread.h>
#include <semaphore>
#include <thread>
#include <vector>

namespace Pherin {

class Context;
class Root;

struct MultiWorkers {
    struct Worker {
        Context* sub = nullptr;
        std::thread thread;
        std::counting_semaphore<64> begin{0};
        std::counting_semaphore<64> end{0};
        long samples = 0;
        bool bufferMode = true;
        std::atomic<bool> quit{false};
        std::atomic<bool> finished{false};
        // Scheduling of the calling thread, taken over at the start of a round.
        int policy = SCHED_OTHER;
        sched_param param{};
        bool schedValid = false;
        int appliedPolicy = -1;
        int appliedPriority = 0;
        std::atomic<int> schedFailure{0};
        std::atomic<unsigned> mxcsr{0};
    };
    std::vector<std::unique_ptr<Worker>> workers;
    bool schedFailureReported = false;
    static void main(Worker* w);
};

// Finds the independent groups of the context's model and gives each one a
// sub-context and a worker thread. Answers the number of groups.
PHERIN_API int splitContext(Context* ctx);
// The groups (connected components of the dependency relation) of a model.
PHERIN_API std::vector<std::vector<Root*>> findGroups(Context* ctx);
// One multi-threaded round; answers 0 or the negative last error.
PHERIN_API int runWorkers(Context* ctx, double seconds, bool bufferMode);
// Stops the workers and destroys the sub-contexts.
PHERIN_API void stopWorkers(Context* ctx);

} // namespace Pherin
