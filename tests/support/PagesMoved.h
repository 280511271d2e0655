// Pages the system has moved since boot (compacting memory, say). A moved
// page faults on its next touch by any thread, however long it has been in
// use, so a page-fault count taken while this changes says nothing of the
// code measured.
#pragma once

#include <fstream>
#include <string>

namespace test {

// The system's count of moved pages, or -1 where it is not known.
inline long pagesMoved()
{
    std::ifstream in("/proc/vmstat");
    std::string name;
    long value = 0;
    while (in >> name >> value)
        if (name == "pgmigrate_success")
            return value;
    return -1;
}

} // namespace test
