// lipvalve-kernel-gen: writes the lip-valve reflection kernels for a lobe shape.
//
//   lipvalve-kernel-gen SIGN CENTRE WIDTH DEPTH [REPO]
//
// SIGN is -1 or 1; CENTRE and WIDTH are in 44.1 kHz samples; REPO is the source
// tree (default: the current directory). Writes data/voicing/lipvalve_kernels.txt
// and Sound/SoundBoxes/Instruments/LipValveKernels.cpp below REPO.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "KernelWriter.h"
#include "tools/ToolHelp.h"

int main(int argc, char** argv)
{
    const char* const usage = "usage: lipvalve-kernel-gen SIGN CENTRE WIDTH DEPTH [REPO]   (writes the lip-valve kernels)\n";
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(usage);
    if (argc < 5) {
        std::fputs(usage, stderr);
        return 2;
    }
    voicing::KernelShape shape;
    shape.lobeSign = std::atof(argv[1]) < 0.0 ? -1.0 : 1.0;
    shape.lobeCentre = std::atof(argv[2]);
    shape.lobeWidth = std::atof(argv[3]);
    shape.lobeDepth = std::atof(argv[4]);
    const std::string repo = argc > 5 ? argv[5] : ".";
    const std::string err = voicing::write_kernels(
        shape, repo + "/data/voicing", repo + "/Sound/SoundBoxes/Instruments/LipValveKernels.cpp");
    if (!err.empty()) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    return 0;
}
