// Active-entry links: a run list over an item vector whose position 0 is an
// always-active sentinel. An active position holds the distance to the next
// active one (0 for the last); an inactive position holds the negative
// distance back to the nearest active position before it. Walking it visits
// only the active positions.
#pragma once

#include <cstddef>
#include <vector>

namespace Pherin {

class RunList {
public:
    RunList() { reset(); }

    void reset()
    {
        links_.assign(1, 0);
        active_ = 0;
    }

    std::size_t size() const { return links_.size(); }
    int activeCount() const { return active_; }
    int entry(std::size_t k) const { return links_[k]; }
    const std::vector<int>& links() const { return links_; }
    bool isActive(std::size_t k) const { return links_[k] >= 0; }

    // Registration of a new position n = size().
    void appendActive()
    {
        const int n = int(links_.size());
        const int e = links_[n - 1];
        const int last = e >= 0 ? n - 1 : n - 1 + e;
        links_[last] = n - last;
        links_.push_back(0);
        ++active_;
    }

    void appendInactive()
    {
        const int e = links_.back();
        links_.push_back(e < 0 ? e - 1 : -1);
    }

    // Takes position k out of the walk (nothing when already inactive).
    void deactivate(int k)
    {
        if (k <= 0 || k >= int(links_.size()) || links_[k] < 0) return;
        const int before = links_[k - 1];
        const int p = before >= 0 ? k - 1 : k - 1 + before;
        int d = links_[k];
        if (d != 0) {
            links_[p] += d;
        } else {
            links_[p] = 0;
            d = int(links_.size()) - k;
        }
        for (int j = 0; j < d; ++j) links_[k + j] = p - (k + j);
        --active_;
    }

    // Puts position k back into the walk (nothing when already active).
    void activate(int k)
    {
        if (k <= 0 || k >= int(links_.size()) || links_[k] >= 0) return;
        const int p = k + links_[k];
        const int a = links_[p];
        links_[p] = k - p;
        int next;
        if (a > 0) {
            next = p + a;
            links_[k] = next - k;
        } else {
            links_[k] = 0;
            next = int(links_.size());
        }
        for (int j = k + 1; j < next; ++j) links_[j] = k - j;
        ++active_;
    }

    // Removes position k (k >= 1); later positions move down by one.
    void erase(int k)
    {
        if (k <= 0 || k >= int(links_.size())) return;
        std::vector<bool> on(links_.size());
        for (std::size_t i = 0; i < links_.size(); ++i) on[i] = i == 0 || links_[i] >= 0;
        on.erase(on.begin() + k);
        rebuild(on);
    }

    // Rebuilds the links from one active flag per position (position 0 must be set).
    void rebuild(const std::vector<bool>& on)
    {
        links_.assign(on.size(), 0);
        active_ = 0;
        int last = 0;
        for (int i = 1; i < int(on.size()); ++i) {
            if (on[std::size_t(i)]) {
                links_[std::size_t(last)] = i - last;
                links_[std::size_t(i)] = 0;
                last = i;
                ++active_;
            } else {
                links_[std::size_t(i)] = last - i;
            }
        }
        links_[std::size_t(last)] = 0;
    }

    // Visits every active position (the sentinel excluded) in order.
    template <class F> void walk(F&& f) const
    {
        std::size_t q = 0;
        int s = links_[0];
        while (s != 0) {
            q += std::size_t(s);
            f(q);
            s = links_[q];
        }
    }

private:
    std::vector<int> links_;
    int active_ = 0;
};

} // namespace Pherin
