// Whether the tests are built under AddressSanitizer, whose shadow memory
// makes some allocations and address-space limits mean something else:
// GLOBEWARP_UNDER_ASAN is defined then.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#  define GLOBEWARP_UNDER_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define GLOBEWARP_UNDER_ASAN 1
#  endif
#endif
