#pragma once
// A file dialog service that answers every open and save dialog with one
// path the test sets, for the file layer's dialogs (import, export).
#include <string>

#include "utils/FileIO.h"

namespace OMVELA::test {

class FixedPath : public FileDialogService {
public:
    std::string path;
    bool chooseFileToOpen(const std::string&, const std::string&, const std::string&, std::string* p) override
    {
        *p = path;
        return true;
    }
    bool chooseFileToSave(const std::string&, const std::string&, const std::string&, std::string* p) override
    {
        *p = path;
        return true;
    }
};

} // namespace OMVELA::test
