#pragma once
// Counts heap allocations while an AllocationCounter lives: every form of
// operator new and, where no sanitizer owns the C allocator, malloc, calloc
// and realloc. The counting allocator is AllocationCounter.cpp: a test
// executable that uses this compiles that file in once (it replaces the
// process's global allocator).

namespace OMVELA::test {

class AllocationCounter {
public:
    enum class Threads {
        Calling, // allocations made by the thread that made the counter
        All,     // allocations made by any thread of the process
    };

    explicit AllocationCounter(Threads threads = Threads::Calling);
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Allocations counted so far.
    long count() const;
    // Stops counting; the count stays readable. Returns it.
    long stop();

    // False in sanitizer builds, whose allocator is their own: there only
    // operator new is counted.
    static bool countsCAllocations();
    // True where the allocator is the plain one (no sanitizer).
    static bool plainAllocator() { return countsCAllocations(); }

private:
    bool m_all;
    bool m_counting = true;
};

} // namespace OMVELA::test
