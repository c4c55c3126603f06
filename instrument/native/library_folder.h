#pragma once
// Where libChronode.so lies: the build puts its samples and helper programs
// beside it.
#include <filesystem>

namespace chronode::native {

// The folder of the loaded library; empty when it cannot be told.
std::filesystem::path libraryFolder();

}  // namespace chronode::native
