// A controller that plays an AIFF file: output component c follows channel c
// of the file, read frame by frame at the rate its first sub-controller
// gives (file samples per second: the file's rate plays it at its own
// speed) and interpolated to the engine's rate by the resampling base.
//
// The file is opened, its header read and the start position sought when
// the controller is made; frames are read during synthesis from a buffered
// stream, for `duration` seconds from then or until the samples end, and
// every component gives 0 afterwards. A name beginning with '%' is taken in
// the sound-file folder (pherin_set_sound_directory).
//
// Component 0 advances the file; component c takes channel c of the same
// frames in the same order (held for a kernel width), so the channels stay
// together whatever order the base asks in.
//
// Files: "FORM" of type "AIFF" with a COMM chunk (8, 16, 24 or 32-bit
// integer samples) before its SSND chunk; other chunks are stepped over
// with their pad byte, the SSND offset is honoured and only the SSND
// chunk's own bytes are read as samples. Anything else (WAV, AIFC, other
// sample sizes, truncated headers) is refused with an engine error and
// leaves the controller silent.
#pragma once

#include "controllers/ResamplingControllers.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Pherin {

class PHERIN_API SoundFileController : public ResamplingController {
public:
    SoundFileController(unsigned dimension, std::vector<Controller*>& subControllers, const char* fileName,
                        double start, double duration, int kernelWidth, double period);
    ~SoundFileController() override;

    const char* getClassName() const override { return "SoundFileController"; }
    // While the file is open and has met neither an error nor its end.
    bool isValid() const override;

    // 0, or the negative error code after its report.
    int openFile(const char* fileName, double start);
    void readFrame();
    double nextSample(unsigned index, std::vector<Controller*>& subControllers) override;
    void closeFile();

    double getFileRate() const { return fileRate_; }
    unsigned getFileChannels() const { return unsigned(frame_.size()); }
    unsigned getSampleBits() const { return bits_; }
    const std::vector<double>& getFrame() const { return frame_; }
    std::int64_t getEndSample() const { return endSample_; }
    const std::string& getFileName() const { return name_; }

private:
    int parseFile(const char* fileName, double start);

    unsigned bits_ = 8;
    double fileRate_ = 0.0;
    std::int64_t endSample_ = 0;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    bool ended_ = false;
    std::uint64_t bytesLeft_ = 0; // sample bytes of the SSND chunk not read yet
    std::vector<double> frame_;
    // The frames read last (kernel-width of them), so that every component
    // takes its channel from the same frame as component 0 did.
    std::vector<double> recent_;
    std::uint64_t framesRead_ = 0;
    std::vector<std::uint64_t> taken_; // per component: frames taken so far
    std::string name_;
};

} // namespace Pherin
