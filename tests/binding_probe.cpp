// Test-only: what the stand-in framework holds, seen from outside the library.
#include <cstddef>

#include "binding/standin_framework.h"

extern "C" __attribute__((visibility("default"))) std::size_t BindingProbeLinkCount() {
    return globewarp::StandInLinkCount();
}
