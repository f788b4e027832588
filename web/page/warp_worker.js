// The page's worker: warps one picture at a time with the library's
// WebAssembly build, off the page's thread, a band of rows at a time so that
// the page can show how far it is.
//
// Messages in:  {job, file}
// Messages out: {kind: "ready", version}
//               {kind: "failed", message}  (the module did not load)
//               {kind: "progress", job, stage, fraction}  (fraction null: no measure)
//               {kind: "done", job, bmp, width, height, route, bits}
//               {kind: "error", job, message}
//
// route: "bmp" (a 24-bit BMP, warped as GlobeWarpBitmap warps it),
// "whole-pixels" (a 32-bit BMP, its 4-byte pixels moved whole) or "decoded"
// (any other picture the browser decodes, warped as its pixels).
"use strict";

importScripts("globewarp.js");

// Values of the header's GlobeWarpStatus and offsets of GlobeWarpPictureFacts
// in this build; the core's Node suite checks them against the header.
const GLOBEWARP_OK = 0;
const GLOBEWARP_NO_MEMORY = 5;
const FACTS_SIZE = 64;
const FACTS_WIDTH = 0;
const FACTS_HEIGHT = 4;
const FACTS_BIT_COUNT = 8;
const FACTS_PIXEL_OFFSET = 20;
const FACTS_ROW_STRIDE = 24;
const FACTS_OUTPUT_SIZE = 48;

const HEADERS_SIZE = 54;
const CONVERT_ROWS = 256;
// About a million pixels a band: a few dozen progress steps for 48 MP.
const BAND_PIXELS = 1 << 20;

const ready = createGlobeWarp().then((module) => {
  self.postMessage({ kind: "ready", version: module.UTF8ToString(module._GlobeWarpVersionString()) });
  return module;
}, (e) => {
  self.postMessage({ kind: "failed", message: `The library could not be loaded: ${e && e.message ? e.message : e}.` });
  throw e;
});

class Refused extends Error {}

function statusText(module, status) {
  return module.UTF8ToString(module._GlobeWarpStatusText(status));
}

function allocate(module, size) {
  const pointer = module._malloc(Math.max(size, 1));
  if (pointer === 0) throw new Refused(statusText(module, GLOBEWARP_NO_MEMORY));
  return pointer;
}

function startsWith(bytes, at, text) {
  if (bytes.length < at + text.length) return false;
  for (let i = 0; i < text.length; ++i) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

// Formats that are pictures to the browser and never BMPs to the library.
function isBrowserImage(bytes) {
  return startsWith(bytes, 0, "\x89PNG\r\n\x1a\n") || startsWith(bytes, 0, "\xff\xd8\xff") ||
    startsWith(bytes, 0, "GIF87a") || startsWith(bytes, 0, "GIF89a") ||
    (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP"));
}

// What the library makes of the file's headers: its status and the facts
// the page routes by.
function inspect(module, bytes) {
  const head = bytes.subarray(0, HEADERS_SIZE);
  const headPointer = allocate(module, head.length);
  const factsPointer = allocate(module, FACTS_SIZE);
  try {
    module.HEAPU8.set(head, headPointer);
    // The 64-bit file length goes as two 32-bit halves, low first: this
    // build passes 64-bit arguments without JavaScript's BigInt.
    const status = module._GlobeWarpInspect(headPointer, head.length, bytes.length >>> 0,
                                            Math.floor(bytes.length / 2 ** 32), factsPointer);
    const facts = new DataView(module.HEAPU8.buffer, factsPointer, FACTS_SIZE);
    return {
      status,
      width: facts.getInt32(FACTS_WIDTH, true),
      height: facts.getInt32(FACTS_HEIGHT, true),
      bitCount: facts.getInt32(FACTS_BIT_COUNT, true),
      pixelOffset: facts.getUint32(FACTS_PIXEL_OFFSET, true),
      rowStride: Number(facts.getBigInt64(FACTS_ROW_STRIDE, true)),
      outputSize: Number(facts.getBigInt64(FACTS_OUTPUT_SIZE, true)),
    };
  } finally {
    module._free(factsPointer);
    module._free(headPointer);
  }
}

// Warps the block at source into target, both in the module's memory and of
// one layout, a band of key rows (each with its mirror row, which shares its
// arithmetic) at a time, reporting the share done after each.
function warpInBands(module, source, target, width, height, stride, pixelSize, progress) {
  const keyRows = height > 0 ? Math.floor(height / 2) + 1 : 0;
  const bandRows = Math.max(1, Math.floor(BAND_PIXELS / Math.max(2 * width, 1)));
  progress("warping", 0);
  for (let first = 0; first < keyRows; first += bandRows) {
    const rows = Math.min(bandRows, keyRows - first);
    const status = module._GlobeWarpRowPairs(source, target, width, height, stride, pixelSize, first, rows);
    if (status !== GLOBEWARP_OK) throw new Refused(statusText(module, status));
    progress("warping", (first + rows) / keyRows);
  }
}

// A BMP as it is, in the layout GlobeWarpBitmap writes: the 54 header bytes
// as read, then zeros up to the pixel block, which is warped at its offset
// (over the headers' tail, for an offset below 54). A 32-bit BMP keeps every
// byte before its block (bitfield masks, a longer header) and has its 4-byte
// pixels moved whole, where the library's call moves 3-byte groups.
function warpBitmapFile(module, bytes, facts, progress) {
  if (facts.status !== GLOBEWARP_OK) throw new Refused(statusText(module, facts.status));
  const wholePixels = facts.bitCount === 32;
  const { width, height, rowStride: stride, pixelOffset: offset, outputSize: size } = facts;
  const block = stride * height;
  const input = allocate(module, bytes.length);
  try {
    const output = allocate(module, size);
    try {
      module.HEAPU8.set(bytes, input);
      const heap = module.HEAPU8;
      if (wholePixels) {
        heap.set(bytes.subarray(0, Math.min(Math.max(offset, HEADERS_SIZE), size)), output);
      } else {
        heap.set(bytes.subarray(0, HEADERS_SIZE), output);
        heap.fill(0, output + HEADERS_SIZE, output + size);
      }
      if (block > 0)
        warpInBands(module, input + offset, output + offset, width, height, stride, wholePixels ? 4 : 3, progress);
      return { bmp: module.HEAPU8.slice(output, output + size), width, height, bits: facts.bitCount,
               route: wholePixels ? "whole-pixels" : "bmp" };
    } finally {
      module._free(output);
    }
  } finally {
    module._free(input);
  }
}

async function decode(file) {
  try {
    return await createImageBitmap(file, { colorSpaceConversion: "none", premultiplyAlpha: "none" });
  } catch (e) {
    return null;
  }
}

function bmpHeaders(width, height, stride) {
  const header = new DataView(new ArrayBuffer(HEADERS_SIZE));
  const block = stride * height;
  header.setUint16(0, 0x4d42, true); // "BM"
  header.setUint32(2, HEADERS_SIZE + block, true);
  header.setUint32(10, HEADERS_SIZE, true);
  header.setUint32(14, 40, true);
  header.setInt32(18, width, true);
  header.setInt32(22, height, true); // positive: the bottom row first
  header.setUint16(26, 1, true);
  header.setUint16(28, 24, true);
  header.setUint32(34, block, true);
  header.setInt32(38, 2835, true); // 72 dots an inch
  header.setInt32(42, 2835, true);
  return new Uint8Array(header.buffer);
}

// A decoded picture: its pixels put into a 24-bit BMP's pixel block (rows
// bottom-up, blue, green, red; transparency over white) in the library's
// memory, a band of rows at a time, then warped into the output file.
function warpDecoded(module, image, progress) {
  const { width, height } = image;
  const stride = Math.ceil((width * 3) / 4) * 4;
  const block = stride * height;
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext("2d", { willReadFrequently: true });
  context.fillStyle = "#fff";
  context.fillRect(0, 0, width, height);
  context.drawImage(image, 0, 0);
  image.close();

  const source = allocate(module, block);
  try {
    const output = allocate(module, HEADERS_SIZE + block);
    try {
      for (let top = 0; top < height; top += CONVERT_ROWS) {
        const rows = Math.min(CONVERT_ROWS, height - top);
        const rgba = context.getImageData(0, top, width, rows).data;
        const heap = module.HEAPU8;
        for (let r = 0; r < rows; ++r) {
          let to = source + (height - 1 - (top + r)) * stride;
          const end = to + stride;
          for (let from = r * width * 4, x = 0; x < width; ++x, from += 4, to += 3) {
            heap[to] = rgba[from + 2];
            heap[to + 1] = rgba[from + 1];
            heap[to + 2] = rgba[from];
          }
          heap.fill(0, to, end); // row padding
        }
        progress("converting", (top + rows) / height);
      }
      module.HEAPU8.set(bmpHeaders(width, height, stride), output);
      warpInBands(module, source, output + HEADERS_SIZE, width, height, stride, 3, progress);
      return { bmp: module.HEAPU8.slice(output, output + HEADERS_SIZE + block), width, height, bits: 24,
               route: "decoded" };
    } finally {
      module._free(output);
    }
  } finally {
    module._free(source);
  }
}

// PNG, JPEG, GIF and WebP are decoded by the browser; so is a BMP below 24
// bits a pixel (a palette, 16-bit), which the library would read as 3-byte
// groups. Whatever the browser cannot decode and every other file goes to
// the library as it is, which decides what it accepts and says why not.
async function warp(module, file, bytes, progress) {
  if (isBrowserImage(bytes)) {
    progress("decoding", null);
    const image = await decode(file);
    if (!image) throw new Refused("The browser could not decode this picture.");
    return warpDecoded(module, image, progress);
  }
  const facts = inspect(module, bytes);
  if (bytes.length >= HEADERS_SIZE && facts.bitCount < 24) {
    progress("decoding", null);
    const image = await decode(file);
    if (image) return warpDecoded(module, image, progress);
  }
  return warpBitmapFile(module, bytes, facts, progress);
}

self.onmessage = async ({ data: { job, file } }) => {
  const progress = (stage, fraction) => self.postMessage({ kind: "progress", job, stage, fraction });
  try {
    const module = await ready;
    progress("reading", null);
    const bytes = new Uint8Array(await file.arrayBuffer());
    const { bmp, width, height, route, bits } = await warp(module, file, bytes, progress);
    self.postMessage({ kind: "done", job, route, bits, width, height, bmp: bmp.buffer }, [bmp.buffer]);
  } catch (e) {
    const message = e instanceof Refused ? e.message : `Something went wrong: ${e && e.message ? e.message : e}`;
    self.postMessage({ kind: "error", job, message });
  }
};
