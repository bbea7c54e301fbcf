// varn-terrain: the host program of the terrain module. It reads elevation and imagery through
// GDAL (or computes the built-in fractal terrain), answers the module's tile requests on loader
// threads and drives the terrain's frames.
#include "Commands/CommandLine.h"
#include "Common/ProcessMemory.h"
#include "Common/Processors.h"

#include <exception>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    using namespace Varn::Host;
    try {
        ProcessMemory::limitAllocatorArenas();
        Processors::limitRasterizerThreads();
        CommandLine commandLine(VARN_TERRAIN_VERSION);
        return commandLine.run(std::vector<std::string>(argv + 1, argv + argc),
                               {std::cin, std::cout, std::cerr, isatty(STDERR_FILENO) != 0});
    } catch (const std::exception& error) {
        // What the command line does not turn into a status itself (no memory to set it up).
        std::cerr << "varn-terrain: unexpected failure: " << error.what() << "\n";
        return 2;
    }
}
