# The library's documented calls: exactly what the shared library and the DLL
# export, sorted.
set(expected GlobeWarp GlobeWarpBitmap GlobeWarpFile GlobeWarpInspect GlobeWarpPixels GlobeWarpRows GlobeWarpStatusText GlobeWarpVersionString GlobeWarpWriteFile)
