#include "library/LibraryServices.h"

#include <benchmark/benchmark.h>

// The benchmarks run with the library wired into the device model, as the application does.
int main(int argc, char** argv)
{
    connectLibraryToDeviceModel();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
