/*
 * Keeps the installed services in one atomic pointer, null until install(), so threads may look
 * them up.
 */
#include "devicemodel/ModuleServices.h"

#include <atomic>

namespace
{
std::atomic<ModuleServices*> installedServices{nullptr};
} // namespace

void ModuleServices::install(ModuleServices* services)
{
    installedServices.store(services);
}

ModuleServices* ModuleServices::getInstalled()
{
    return installedServices.load();
}
