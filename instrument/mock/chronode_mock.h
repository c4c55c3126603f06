#pragma once
// ChronodeMock: the simulated instrument library of mocking mode. Six
// simulated devices whose channels produce random time tags from the wall
// clock, and the simulated measurement classes that read them.
#include <cstdint>

#include "chronode.h"

namespace chronode {

// The process's simulated library module.
Library& mockLibrary();

// Puts the module back in its start state: the six default serials available
// in their order, usage statistics 0. Devices already handed out stay valid.
void resetMockLibraryForTesting();

// Makes the simulation's random draws repeatable.
void seedMockLibraryForTesting(std::uint64_t seed);

}  // namespace chronode
