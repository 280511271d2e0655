// saxdata: makes, checks and tunes the saxophone voice patch's open data (see Commands.h).

#include "Commands.h"

int main(int argc, char** argv)
{
    return saxdata::runCommand(std::vector<std::string>(argv + 1, argv + argc));
}
