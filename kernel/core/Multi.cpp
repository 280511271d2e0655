#include "core/Multi.h"

#include "connections/Connection.h"
#include "connections/ConnectionManager.h"
#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "core/OutputManager.h"
#include "core/PherinManager.h"
#include "core/SynthesisManager.h"
#include "core/TimeManager.h"
#include "services/Shells.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace Pherin {

std::vector<std::vector<Root*>> findGroups(Context* ctx)
{
    PherinManager& reg = ctx->registry();
    reg.flushMessages();
    std::vector<Root*> seeds;
    for (PointOutput* p : ctx->outputs().pointOutputs())
        if (p) seeds.push_back(p);
    for (Connection* c : reg.connections()) seeds.push_back(c);
    for (Controller* c : reg.controllers())
        if (c && c->getUserDefined()) seeds.push_back(c);

    std::vector<std::vector<Root*>> groups;
    for (Root* seed : seeds) {
        std::vector<Root*> all;
        seed->getDependents(all);
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        std::vector<std::vector<Root*>> kept;
        for (auto& g : groups) {
            std::vector<Root*> common;
            std::set_intersection(g.begin(), g.end(), all.begin(), all.end(), std::back_inserter(common));
            if (common.empty()) {
                kept.push_back(std::move(g));
            } else {
                std::vector<Root*> merged;
                std::set_union(g.begin(), g.end(), all.begin(), all.end(), std::back_inserter(merged));
                all.swap(merged);
            }
        }
        kept.push_back(std::move(all));
        groups.swap(kept);
    }
    return groups;
}

namespace {

// Waits for a semaphore, spinning for a short while first: back-to-back
// blocks then hand over without a sleep and wake-up on either side.
void acquireSoon(std::counting_semaphore<64>& sem, std::chrono::microseconds spin)
{
    const auto until = std::chrono::steady_clock::now() + spin;
    do {
        for (int i = 0; i < 64; ++i) {
            if (sem.try_acquire()) return;
            __builtin_ia32_pause();
        }
    } while (std::chrono::steady_clock::now() < until);
    sem.acquire();
}

constexpr std::chrono::microseconds kWorkerSpin{50};
constexpr std::chrono::microseconds kCallerSpin{2000};

} // namespace

void MultiWorkers::main(Worker* w)
{
    for (;;) {
        acquireSoon(w->begin, kWorkerSpin);
        if (w->quit.load()) break;
        if (w->schedValid &&
            (w->policy != w->appliedPolicy || w->param.sched_priority != w->appliedPriority)) {
            const int rc = pthread_setschedparam(pthread_self(), w->policy, &w->param);
            if (rc != 0) {
                w->schedFailure.store(rc);
            } else {
                w->appliedPolicy = w->policy;
                w->appliedPriority = w->param.sched_priority;
            }
        }
        {
            DenormalGuard guard; // each worker sets its own FTZ/DAZ (the run does too)
            w->mxcsr.store(DenormalGuard::current());
            w->sub->synthesis().runSamples(w->samples, w->bufferMode);
        }
        w->end.release();
    }
    w->finished.store(true);
    w->end.release();
}

int splitContext(Context* ctx)
{
    if (!ctx) return -133;
    if (!ctx->getSubContexts().empty()) return int(ctx->getSubContexts().size());
    const std::vector<std::vector<Root*>> groups = findGroups(ctx);
    MultiWorkers& mw = ctx->synthesis().ensureWorkers();
    for (const auto& group : groups) {
        auto* sub = new Context(*ctx);
        sub->registry().intersect(group);
        setCurrentContext(sub);
        sub->outputs().intersect(group);
        setCurrentContext(ctx);
        sub->connections().intersect(group);
        sub->progress().disable();
        for (Root* r : group) r->moveToContext(sub);

        auto w = std::make_unique<MultiWorkers::Worker>();
        w->sub = sub;
        try {
            w->thread = std::thread(&MultiWorkers::main, w.get());
        } catch (const std::system_error& e) {
            ctx->errors().error(-1, "could not create the worker thread\n%s", e.what());
            // Put the group back into the parent so that nothing is lost.
            for (Root* r : group) r->moveToContext(ctx);
            delete sub;
            break;
        }
        mw.workers.push_back(std::move(w));
        ctx->getSubContexts().push_back(sub);
    }
    setCurrentContext(ctx);
    ctx->synthesis().collectSubOutputs();
    ctx->messages().print(2, "Successfuly splitted in %i groups\n", int(ctx->getSubContexts().size()));
    return int(ctx->getSubContexts().size());
}

int runWorkers(Context* ctx, double seconds, bool bufferMode)
{
    MultiWorkers* mw = ctx->synthesis().workers();
    if (!mw || mw->workers.empty()) return ctx->lastError();
    const long n = std::max(0L, std::lround(ctx->time().getSampleRate() * seconds));

    int policy = SCHED_OTHER;
    sched_param param{};
    const bool schedValid = pthread_getschedparam(pthread_self(), &policy, &param) == 0;
    if (bufferMode) ctx->outputs().reset();
    for (auto& w : mw->workers) {
        w->samples = n;
        w->bufferMode = bufferMode;
        w->policy = policy;
        w->param = param;
        w->schedValid = schedValid;
        w->begin.release();
    }
    if (bufferMode) {
        for (auto& w : mw->workers) acquireSoon(w->end, kCallerSpin);
    } else {
        std::vector<bool> done(mw->workers.size(), false);
        std::size_t remaining = done.size();
        while (remaining > 0) {
            if (ctx->synthesis().stopRequested())
                for (Context* sub : ctx->getSubContexts()) sub->synthesis().requestStop();
            ctx->registry().flushMessages();
            for (std::size_t i = 0; i < done.size(); ++i) {
                if (done[i]) continue;
                if (mw->workers[i]->end.try_acquire_for(std::chrono::milliseconds(100 / int(done.size()) + 1))) {
                    done[i] = true;
                    --remaining;
                }
            }
        }
    }
    // Only now, with every worker waiting again, read what the rounds left.
    for (Context* sub : ctx->getSubContexts()) {
        const int e = sub->lastError();
        if (e != 0 && ctx->lastError() == 0) ctx->setLastError(e);
    }
    for (auto& w : mw->workers) {
        if (w->schedFailure.exchange(0) != 0 && !mw->schedFailureReported) {
            mw->schedFailureReported = true;
            ctx->messages().print(16, "could not match thread priority\n");
        }
    }
    ctx->registry().flushMessages();
    ctx->synthesis().mergeOutputs();
    return ctx->lastError();
}

void stopWorkers(Context* ctx)
{
    MultiWorkers* mw = ctx->synthesis().workers();
    std::vector<Context*> leaked;
    if (mw) {
        for (auto& w : mw->workers) {
            w->sub->synthesis().requestStop();
            w->quit.store(true);
            w->begin.release();
        }
        for (auto& w : mw->workers) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
            while (!w->finished.load() && w->end.try_acquire_until(deadline)) {
            }
            if (w->finished.load()) {
                w->thread.join();
            } else {
                ctx->errors().error(-1, "timed out when merging on children thread");
                w->thread.detach(); // the worker still holds its sub-context: keep it alive
                leaked.push_back(w->sub);
                w.release();
            }
        }
    }
    for (Context* sub : ctx->getSubContexts()) {
        if (std::find(leaked.begin(), leaked.end(), sub) != leaked.end()) continue;
        if (CurrentContext == sub) setCurrentContext(ctx);
        delete sub;
    }
    ctx->getSubContexts().clear();
    ctx->synthesis().dropWorkers();
}

} // namespace Pherin
