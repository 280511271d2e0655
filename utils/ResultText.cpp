/*
 * Turns the numeric results of the file and preset code into words for messages. resultWithCode
 * takes its words from resultText and appends the number, so codes that all read "unknown error"
 * can still be told apart.
 */
#include "utils/ResultText.h"

namespace OMVELA {

const char* resultText(int32_t code)
{
    // The texts are string literals, so the returned pointer stays valid and must not be freed. A
    // code without a case, such as -103, falls to the default, so the result is never null.
    switch (code) {
    case 0: return "done";
    case -1: return "the file could not be opened, or is not of the expected kind";
    case -2: return "the file is not a Standard MIDI File";
    case -14: return "no file is open, or no buffer was given";
    case -16: return "a text is longer than 255 bytes";
    case -20: return "no file was open to close";
    case -21: return "the file, folder or dialog is not available";
    case -27: return "the file ends too soon (it is cut short)";
    case -28: return "the data folder cannot be found";
    case -29: return "fewer bytes were written than asked (the disk may be full)";
    case -100: return "a property is missing, or there was no memory for the data";
    case -101: return "the file holds another kind of preset";
    case -102: return "no such preset, or no preset could be made for it";
    case -105: return "the file holds no data that can be read (it is missing, damaged or cut short)";
    case -106: return "the library has no preferences file";
    case -107: return "the library's preferences cannot be read";
    case -108: return "the file is not a riff bank";
    case -109: return "the preset file cannot be opened";
    case -110: return "the preset file cannot be read (it is damaged or cut short)";
    case -111: return "the preset file has no data chunk";
    case -112: return "a chunk of the preset file is too large";
    case -113: return "the preset file cannot be written (the disk may be full)";
    default: return "unknown error";
    }
}

std::string resultWithCode(int32_t code)
{
    // For -108 this gives "the file is not a riff bank (error -108)".
    return std::string(resultText(code)) + " (error " + std::to_string(code) + ")";
}

} // namespace OMVELA
