// The page's worker (warp_worker.js) under Node, with the page's own module
// as built, through the worker's messages: for BMP files of 64, 48, 32 and
// more bits a pixel (odd widths, top-down, bytes between the headers and the
// pixels, bitfield masks, a pixel offset inside the headers, pictures of
// several bands) and of 24 bits, the file it offers is byte for byte the one
// GlobeWarpBitmap writes for the same bytes, and it names the pixel size
// GlobeWarpInspect gives; for pictures the browser decodes (its decoder and
// canvas stood in for here), the file is GlobeWarpBitmap's for a 24-bit BMP
// of the same pixels; while it warps a picture of several bands its measure
// rises to 1; refused files give the library's texts.
//
//   node worker_test.mjs WEB_DIR      (WEB_DIR: the page as built, build-wasm/web)

import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";

if (process.argv.length !== 3) {
  console.error("usage: node worker_test.mjs WEB_DIR");
  process.exit(2);
}
const webDir = path.resolve(process.argv[2]);
const origin = "http://page.test/";

// ---- the worker's world: its global scope, the page's files served to it,
// and the browser's decoder and canvas stood in for ----

// Blobs the stand-in decoder knows, with their pixels: RGBA, top row first.
const decodable = new Map();

class StandInCanvas {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.image = null;
  }
  getContext() {
    const canvas = this;
    return {
      fillStyle: "",
      fillRect() {},
      drawImage(image) { canvas.image = image; },
      getImageData(x, y, width, height) {
        if (x !== 0 || width !== canvas.width) throw new Error("rows are read whole");
        return { data: canvas.image.rgba.subarray(y * width * 4, (y + height) * width * 4) };
      },
    };
  }
}

const jobs = new Map();
let announced;
const ready = new Promise((resolve) => { announced = resolve; });
function received(message) {
  if (message.kind === "ready" || message.kind === "failed") {
    announced(message);
    return;
  }
  const job = jobs.get(message.job);
  if (message.kind === "progress") job.progress.push(message);
  else job.finish(message);
}

const scope = vm.createContext({
  console, TextDecoder, TextEncoder, URL, Response, setTimeout, clearTimeout,
  location: new URL("warp_worker.js", origin),
  fetch: async (url) => {
    const name = new URL(url, origin).pathname.slice(1);
    return new Response(fs.readFileSync(path.join(webDir, name)), { headers: { "Content-Type": "application/wasm" } });
  },
  createImageBitmap: async (blob) => {
    const picture = decodable.get(blob);
    if (!picture) throw new Error("not a picture this decoder knows");
    return { ...picture, close() {} };
  },
  OffscreenCanvas: StandInCanvas,
  postMessage: received,
});
scope.self = scope;
const runFile = (name) =>
  vm.runInContext(fs.readFileSync(path.join(webDir, name), "utf8"), scope, { filename: path.join(webDir, name) });
scope.importScripts = (...names) => names.forEach(runFile);
runFile("warp_worker.js");

// One job through the worker's messages: its end ("done" or "error") and the
// progress it reported.
let lastJob = 0;
function warpInWorker(file) {
  const job = ++lastJob;
  return new Promise((resolve) => {
    const progress = [];
    jobs.set(job, { progress, finish: (message) => resolve({ ...message, progress }) });
    scope.onmessage({ data: { job, file } });
  });
}

// ---- the library's own answer, from a module of its own ----

const GLOBEWARP_OK = 0, GLOBEWARP_BUFFER_TOO_SMALL = 8;
const library = await scope.createGlobeWarp();
function bitmapCall(bytes) {
  const input = library._malloc(Math.max(bytes.length, 1)), sizePointer = library._malloc(4);
  try {
    library.HEAPU8.set(bytes, input);
    const asked = library._GlobeWarpBitmap(input, bytes.length, 0, 0, sizePointer);
    if (asked !== GLOBEWARP_BUFFER_TOO_SMALL) throw new Error(`GlobeWarpBitmap refused the file: ${asked}`);
    const size = library.HEAPU32[sizePointer >>> 2];
    const output = library._malloc(size);
    try {
      const status = library._GlobeWarpBitmap(input, bytes.length, output, size, sizePointer);
      if (status !== GLOBEWARP_OK) throw new Error(`GlobeWarpBitmap failed: ${status}`);
      return Buffer.from(library.HEAPU8.slice(output, output + size));
    } finally {
      library._free(output);
    }
  } finally {
    library._free(sizePointer);
    library._free(input);
  }
}

// ---- pictures ----

// Bytes of no short period, so that a pixel from a wrong place, a touched
// padding byte or a dropped gap byte shows.
function varied(size, seed) {
  const bytes = Buffer.alloc(size);
  let v = seed >>> 0;
  for (let i = 0; i < size; ++i) {
    v = (Math.imul(v, 1664525) + 1013904223) >>> 0;
    bytes[i] = v >>> 24;
  }
  return bytes;
}

// A BMP file: 54 header bytes (unusual values in the fields the warp does not
// read), then the gap up to offset (varied bytes, or the masks of a
// bitfields file), then the pixel block; with an offset below 54 the block
// starts inside the headers.
function makeBmp({ width, height, bits, offset = 54, compression = 0, masks = [] }) {
  const w = Math.abs(width), h = Math.abs(height);
  const stride = Math.ceil((bits * w) / 32) * 4;
  const block = varied(stride * h, w * 7919 + h * 104729 + bits);
  const header = Buffer.alloc(54);
  header.write("BM", 0, "latin1");
  header.writeUInt32LE(offset + block.length, 2);
  header.writeUInt16LE(0x1234, 6);
  header.writeUInt16LE(0x5678, 8);
  header.writeUInt32LE(offset, 10);
  header.writeUInt32LE(40, 14);
  header.writeInt32LE(width, 18);
  header.writeInt32LE(height, 22);
  header.writeUInt16LE(1, 26);
  header.writeUInt16LE(bits, 28);
  header.writeUInt32LE(compression, 30);
  header.writeUInt32LE(block.length, 34);
  header.writeInt32LE(3779, 38);
  header.writeInt32LE(3780, 42);
  header.writeUInt32LE(0, 46);
  header.writeUInt32LE(7, 50);
  const file = Buffer.alloc(Math.max(54, offset + block.length));
  header.copy(file);
  if (offset > 54) {
    const gap = varied(offset - 54, offset);
    masks.forEach((mask, i) => gap.writeUInt32LE(mask, i * 4));
    gap.copy(file, 54);
  }
  block.copy(file, offset);
  return file;
}

// A 24-bit bottom-up BMP of RGBA pixels (top row first), as the test writes
// one from the format itself: what the page must warp for a decoded picture.
function bmpOfRgba(width, height, rgba) {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const file = Buffer.alloc(54 + stride * height);
  file.write("BM", 0, "latin1");
  file.writeUInt32LE(file.length, 2);
  file.writeUInt32LE(54, 10);
  file.writeUInt32LE(40, 14);
  file.writeInt32LE(width, 18);
  file.writeInt32LE(height, 22);
  file.writeUInt16LE(1, 26);
  file.writeUInt16LE(24, 28);
  file.writeUInt32LE(stride * height, 34);
  file.writeInt32LE(2835, 38);
  file.writeInt32LE(2835, 42);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const from = (y * width + x) * 4, to = 54 + (height - 1 - y) * stride + x * 3;
      file[to] = rgba[from + 2];
      file[to + 1] = rgba[from + 1];
      file[to + 2] = rgba[from];
    }
  return file;
}

// Opaque RGBA pixels of a varied pattern.
function rgbaPattern(width, height) {
  const rgba = varied(width * height * 4, width * 31 + height);
  for (let i = 3; i < rgba.length; i += 4) rgba[i] = 255;
  return rgba;
}

const pngSignature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// A picture only the (stood-in) browser decodes: its file and its pixels.
function decoded(bytes, width, height) {
  const rgba = rgbaPattern(width, height);
  return { bytes, picture: { width, height, rgba }, expected: () => bitmapCall(bmpOfRgba(width, height, rgba)) };
}

const masks = [0x00ff0000, 0x0000ff00, 0x000000ff];
const small24 = makeBmp({ width: 37, height: 23, bits: 24 });
// pixelSize: what the page must say GlobeWarpInspect gives; several: a
// picture of several bands, whose warp the page measures.
const cases = [
  { name: "64-bit, odd width", bytes: makeBmp({ width: 37, height: 23, bits: 64 }), pixelSize: 8 },
  { name: "64-bit, bytes between headers and pixels", bytes: makeBmp({ width: 45, height: 19, bits: 64, offset: 90 }),
    pixelSize: 8 },
  { name: "48-bit, odd width, top-down", bytes: makeBmp({ width: 41, height: -29, bits: 48 }), pixelSize: 6 },
  { name: "48-bit, bytes between headers and pixels", bytes: makeBmp({ width: 39, height: 21, bits: 48, offset: 75 }),
    pixelSize: 6 },
  { name: "32-bit, odd width", bytes: makeBmp({ width: 33, height: 17, bits: 32 }), pixelSize: 4 },
  { name: "32-bit, bitfield masks, top-down",
    bytes: makeBmp({ width: 31, height: -27, bits: 32, offset: 66, compression: 3, masks }), pixelSize: 4 },
  { name: "32-bit, bytes between headers and pixels", bytes: makeBmp({ width: 29, height: 13, bits: 32, offset: 61 }),
    pixelSize: 4 },
  { name: "128-bit, odd width", bytes: makeBmp({ width: 13, height: 11, bits: 128 }), pixelSize: 16 },
  { name: "40-bit, odd width", bytes: makeBmp({ width: 21, height: 15, bits: 40 }), pixelSize: 5 },
  { name: "36-bit: not whole bytes", bytes: makeBmp({ width: 23, height: 17, bits: 36 }), pixelSize: 3 },
  { name: "24-bit, odd width", bytes: small24, pixelSize: 3 },
  { name: "24-bit, bytes between headers and pixels", bytes: makeBmp({ width: 30, height: 20, bits: 24, offset: 70 }),
    pixelSize: 3 },
  { name: "24-bit, pixel offset inside the headers", bytes: makeBmp({ width: 9, height: 7, bits: 24, offset: 50 }),
    pixelSize: 3 },
  { name: "64-bit, several bands, bytes between", bytes: makeBmp({ width: 1601, height: 1401, bits: 64, offset: 62 }),
    pixelSize: 8, several: true },
  { name: "48-bit, several bands, top-down, bytes between",
    bytes: makeBmp({ width: 1703, height: -1301, bits: 48, offset: 58 }), pixelSize: 6, several: true },
  { name: "32-bit, several bands, bitfield masks",
    bytes: makeBmp({ width: 1501, height: 1499, bits: 32, offset: 66, compression: 3, masks }), pixelSize: 4,
    several: true },
  { name: "24-bit, several bands, bytes between", bytes: makeBmp({ width: 1801, height: 1251, bits: 24, offset: 70 }),
    pixelSize: 3, several: true },
  { name: "24-bit, several bands, pixel offset inside the headers",
    bytes: makeBmp({ width: 1799, height: 1253, bits: 24, offset: 46 }), pixelSize: 3, several: true },
  { name: "PNG, decoded, odd width", ...decoded(Buffer.concat([pngSignature, Buffer.alloc(40, 1)]), 45, 31),
    route: "decoded" },
  { name: "PNG, decoded, several bands", ...decoded(Buffer.concat([pngSignature, Buffer.alloc(40, 2)]), 1501, 1497),
    route: "decoded", several: true },
  { name: "16-bit BMP, decoded", ...decoded(makeBmp({ width: 35, height: 19, bits: 16 }), 35, 19), route: "decoded" },
  { name: "8-bit BMP the browser cannot decode", bytes: makeBmp({ width: 20, height: 10, bits: 8 }),
    error: "Unsupported input file." },
  { name: "24-bit BMP cut short", bytes: small24.subarray(0, small24.length - 1), error: "Failed to read input file." },
  { name: "headers cut short", bytes: small24.subarray(0, 30), error: "Failed to read input file." },
  { name: "empty file", bytes: Buffer.alloc(0), error: "Failed to read input file." },
  { name: "PNG the browser cannot decode", bytes: Buffer.concat([pngSignature, Buffer.alloc(8)]),
    error: "The browser could not decode this picture." },
];

// ---- the checks ----

let failures = 0;
function check(ok, what) {
  if (!ok) {
    console.log(`FAILED ${what}`);
    ++failures;
  }
  return ok;
}

const announcement = await ready;
const version = library.UTF8ToString(library._GlobeWarpVersionString());
check(announcement.kind === "ready" && announcement.version === version,
      `the worker announced ${JSON.stringify(announcement)}, expected the library's version ${version}`);

for (const c of cases) {
  const file = new Blob([c.bytes]);
  if (c.picture) decodable.set(file, c.picture);
  const result = await warpInWorker(file);
  if (c.error) {
    if (check(result.kind === "error" && result.message === c.error,
              `${c.name}: ${result.kind} "${result.message}", expected the error "${c.error}"`))
      console.log(`${c.name}: refused, "${result.message}"`);
    continue;
  }
  if (!check(result.kind === "done", `${c.name}: ${result.kind} "${result.message}"`)) continue;
  const offered = Buffer.from(result.bmp);
  const expected = c.expected ? c.expected() : bitmapCall(c.bytes);
  if (!offered.equals(expected)) {
    let at = 0;
    while (at < offered.length && at < expected.length && offered[at] === expected[at]) ++at;
    check(false, `${c.name}: the page's ${offered.length} bytes differ from GlobeWarpBitmap's ${expected.length} ` +
                 `from byte ${at}`);
  }
  const route = c.route || "bmp";
  check(result.route === route, `${c.name}: route ${result.route}, expected ${route}`);
  if (c.pixelSize !== undefined)
    check(result.pixelSize === c.pixelSize, `${c.name}: pixel size ${result.pixelSize}, expected ${c.pixelSize}`);
  const measures = result.progress.filter((p) => p.stage === "warping" && p.fraction !== null).map((p) => p.fraction);
  check(measures.every((v, i) => i === 0 || v > measures[i - 1]) && (measures.length === 0 || measures.at(-1) === 1),
        `${c.name}: warping measures ${JSON.stringify(measures)}`);
  if (c.several)
    check(measures.length >= 3, `${c.name}: the warp of several bands measured as ${JSON.stringify(measures)}`);
  console.log(`${c.name}: ${offered.length} bytes as GlobeWarpBitmap's` +
              (measures.length > 0 ? `, ${measures.length} measures while warping` : ""));
}

console.log(failures === 0 ? "all passed" : `${failures} FAILED`);
process.exit(failures === 0 ? 0 : 1);
