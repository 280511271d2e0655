#pragma once

// Runs independent jobs up to `threads` side by side. Results land in job
// order, so they do not depend on the thread count. A job that throws stops its
// worker; the first failure in job order is thrown again once every worker is
// done (a worker thread never ends the program).

#include <algorithm>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace saxdata {

template <typename Result, typename Job>
std::vector<Result> runJobs(const std::vector<Job>& jobs, int threads)
{
    std::vector<Result> out(jobs.size());
    std::vector<std::exception_ptr> failed(jobs.size());
    const auto workers = std::size_t(std::max(1, threads));
    std::vector<std::thread> pool;
    for (std::size_t w = 0; w < workers && w < jobs.size(); ++w)
        pool.emplace_back([&, w] {
            for (std::size_t i = w; i < jobs.size(); i += workers) {
                try {
                    out[i] = jobs[i]();
                } catch (...) {
                    failed[i] = std::current_exception();
                    return;
                }
            }
        });
    for (std::thread& t : pool)
        t.join();
    for (const std::exception_ptr& e : failed)
        if (e)
            std::rethrow_exception(e);
    return out;
}

} // namespace saxdata
