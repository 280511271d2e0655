// jet-table OUT.cpp: writes the jet's receptivity table as source, after
// checking it (rows given reproduced, gains in range, poles inside the unit
// circle rising in angle); writes nothing and exits 1 when a check fails.
#include "JetTable.h"

#include <cstdio>
#include <cstring>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::printf("usage: jet-table OUT.cpp\n"
                    "  writes the jet's receptivity table (kernel/objects/JetReceptivityTable.cpp)\n");
        return argc == 2 ? 0 : 2;
    }
    const std::vector<jettable::Row> rows = jettable::makeTable();
    const std::vector<std::string> misses = jettable::check(rows);
    for (const std::string& m : misses) std::fprintf(stderr, "jet-table: %s\n", m.c_str());
    if (!misses.empty()) return 1;
    std::ofstream out(argv[1], std::ios::binary);
    out << jettable::source(rows);
    if (!out) {
        std::fprintf(stderr, "jet-table: could not write %s\n", argv[1]);
        return 1;
    }
    std::printf("jet-table: %d rows written to %s\n", jettable::kRows, argv[1]);
    return 0;
}
