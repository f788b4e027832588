// node bench/wasm_pixels.mjs MODULE WIDTH HEIGHT [RUNS]: GlobeWarpPixels of
// the WebAssembly build (MODULE: build-wasm/bench/globewarp_node.js) on one
// picture, timed in the process; the WebAssembly side of pixels-timing
// (bench/pixels_timing.cpp), with the same picture and the same lines.
import { createRequire } from 'node:module';
import { performance } from 'node:perf_hooks';
import path from 'node:path';

const [modulePath, widthText, heightText, runsText] = process.argv.slice(2);
if (heightText === undefined) {
  console.error('usage: node wasm_pixels.mjs MODULE WIDTH HEIGHT [RUNS]');
  process.exit(2);
}
const width = Number(widthText), height = Number(heightText), runs = Number(runsText ?? 5);
const stride = Math.floor((width * 3 + 3) / 4) * 4;
const size = stride * height;

const createGlobeWarp = createRequire(import.meta.url)(path.resolve(modulePath));
const module = await createGlobeWarp();
const address = module._malloc(size);
if (address === 0) throw new Error('no memory for the picture');
// The view is taken after the allocation, which may have grown the memory.
const pixels = () => module.HEAPU8.subarray(address, address + size);

// The picture pixels-timing makes: byte i is i * 7 + (i >> 12), modulo 256.
{
  const p = pixels();
  for (let i = 0; i < size; ++i) p[i] = (i * 7 + (i >>> 12)) & 255;
}

function fnv1a(bytes) {
  let h = 2166136261;
  for (let i = 0; i < bytes.length; ++i) h = Math.imul(h ^ bytes[i], 16777619);
  return h >>> 0;
}

const times = [];
let sum = 0;
for (let run = 0; run < runs; ++run) {
  const start = performance.now();
  if (module._GlobeWarpPixels(address, width, height, stride) !== 0) throw new Error('the warp failed');
  times.push(performance.now() - start);
  if (run === 0) sum = fnv1a(pixels());
}
times.sort((a, b) => a - b);
console.log(`wasm ${width} x ${height}, ${runs} calls: median ${times[Math.floor(runs / 2)].toFixed(1)} ms, ` +
            `fastest ${times[0].toFixed(1)} ms, sum ${sum.toString(16).padStart(8, '0')}`);
