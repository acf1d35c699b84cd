#include "library/LibraryServices.h"

#include <gtest/gtest.h>

namespace
{
// Test programs that reach the library run with it wired into the device model, as the application does.
class LibraryWiring : public testing::Environment
{
public:
    void SetUp() override { connectLibraryToDeviceModel(); }
};

[[maybe_unused]] testing::Environment* const libraryWiring = testing::AddGlobalTestEnvironment(new LibraryWiring);
} // namespace
