// varn-terrain: the host program of the terrain module. It reads elevation and imagery through
// GDAL (or computes the built-in fractal terrain), answers the module's tile requests on loader
// threads and drives the terrain's frames.
#include "Commands/CommandLine.h"
#include "Common/ProcessMemory.h"

#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    using namespace Varn::Host;
    ProcessMemory::limitAllocatorArenas();
    CommandLine commandLine(VARN_TERRAIN_VERSION);
    return commandLine.run(std::vector<std::string>(argv + 1, argv + argc),
                           {std::cin, std::cout, std::cerr, isatty(STDERR_FILENO) != 0});
}
