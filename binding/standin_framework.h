// A small framework of the library's own, standing in for the host framework
// on platforms that have none: it keeps a module state and a registry of the
// extension libraries that are loaded.
//
// On Linux it is linked into the library. On Windows it is a DLL of its own
// that the library imports, as a host's framework DLL would be, so that a host
// (or a test) can put another in its place.
#pragma once

#include <cstddef>

#include "binding/framework.h"

#if defined(_WIN32)
#  if defined(GLOBEWARP_BUILDING_FRAMEWORK)
#    define GLOBEWARP_FRAMEWORK_API __declspec(dllexport)
#  else
#    define GLOBEWARP_FRAMEWORK_API __declspec(dllimport)
#  endif
#else
#  define GLOBEWARP_FRAMEWORK_API
#endif

namespace globewarp {

GLOBEWARP_FRAMEWORK_API const Framework& StandInFramework();

// How many library-link objects the stand-in holds for registered libraries.
GLOBEWARP_FRAMEWORK_API std::size_t StandInLinkCount();

} // namespace globewarp
