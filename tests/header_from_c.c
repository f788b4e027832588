/* The public header compiles as C and its call links from a C program. */
#include <globewarp/globe_warp.h>

#include <stdio.h>

int main(void) {
    const GlobeWarpChar missing[] = {'/', 'n', 'o', '-', 's', 'u', 'c', 'h', '.', 'b', 'm', 'p', 0};
    if (GlobeWarp(NULL, NULL) != GLOBEWARP_FAILURE) return 1;
    if (GlobeWarp(missing, missing) != GLOBEWARP_FAILURE) return 1;
    return GLOBEWARP_SUCCESS == 999 ? 0 : 1;
}
