// A small framework of the library's own, standing in for the host framework
// on platforms that have none: it keeps a module state and a registry of the
// extension libraries that are loaded.
//
// It is linked into the library, on Windows as on Linux, so that the library
// is one file that loads from any directory.
#pragma once

#include <cstddef>

#include "binding/framework.h"

namespace globewarp {

const Framework& StandInFramework();

// How many library-link objects the stand-in holds for registered libraries.
std::size_t StandInLinkCount();

} // namespace globewarp
