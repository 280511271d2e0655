/*
 * Copies the saxophone data built into the program into the tools' own structures, taking the
 * value arrays element by element so that the result can be changed apart from its source.
 * compiledTube and compiledVoicing match the name exactly, hand the chosen set to toTubeData or
 * toVoicingData, and throw when neither name fits.
 */
#include "CompiledData.h"

#include <stdexcept>

namespace saxdata {

TubeData toTubeData(const OMVELA::SaxophoneTubeData& c)
{
    TubeData d;
    d.firstModeNumber = c.firstModeNumber;
    d.points = c.points;
    d.frequencies.assign(c.frequencies, c.frequencies + c.modes);
    // The shapes lie mode after mode, each a run of c.points samples: with 100 points, mode 2
    // takes samples 200 up to 299.
    for (int m = 0; m < c.modes; ++m)
        d.shapes.emplace_back(c.shapes + static_cast<std::ptrdiff_t>(m) * c.points,
                              c.shapes + static_cast<std::ptrdiff_t>(m + 1) * c.points);
    return d;
}

VoicingData toVoicingData(const OMVELA::SaxophoneVoicingData& c)
{
    VoicingData d;
    d.notes = c.notes;
    for (int i = 0; i < c.tableCount; ++i) {
        const auto& t = c.tables[i];
        VoicingTable table;
        table.name = t.name;
        table.layers = t.layers;
        table.zetaLayers = t.zetaLayers;
        table.values.assign(t.values, t.values + t.count);
        d.tables.push_back(std::move(table));
    }
    return d;
}

TubeData compiledTube(const std::string& name)
{
    if (name == "classic")
        return toTubeData(OMVELA::classicTubeData());
    if (name == "jazz")
        return toTubeData(OMVELA::jazzTubeData());
    throw std::runtime_error("no compiled tube data named \"" + name + "\"");
}

VoicingData compiledVoicing(const std::string& name)
{
    if (name == "classic")
        return toVoicingData(OMVELA::classicVoicingData());
    if (name == "jazz")
        return toVoicingData(OMVELA::jazzVoicingData());
    throw std::runtime_error("no compiled voicing data named \"" + name + "\"");
}

} // namespace saxdata
