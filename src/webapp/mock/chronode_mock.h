#pragma once
// ChronodeMock: the simulated instrument library of mocking mode. Six
// simulated devices whose channels produce random time tags from the wall
// clock, and the simulated measurement classes that read them.
#include "chronode.h"

namespace chronode {

// The process's simulated library module.
Library& mockLibrary();

}  // namespace chronode
