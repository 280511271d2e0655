#pragma once

// Minimal RIFF/WAVE reading and writing for the effect runner: PCM 16/24/32-bit
// and IEEE float 32-bit in, float 32-bit out.

#include <string>
#include <vector>

namespace fxtool
{

struct Wav
{
    int channels = 1;
    int rate = 44100;
    std::vector<std::vector<float>> data; // per channel
};

// Returns an empty string on success, else the reason.
std::string readWav(const std::string& path, Wav& out);
std::string writeWav(const std::string& path, const Wav& in);

} // namespace fxtool
