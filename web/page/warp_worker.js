// The page's worker: warps one picture at a time with the library's
// WebAssembly build, off the page's thread, a band at a time where the
// picture is large enough for the page to show how far it is.
//
// Messages in:  {job, file}
// Messages out: {kind: "ready", version}
//               {kind: "failed", message}  (the module did not load)
//               {kind: "progress", job, stage, fraction}  (fraction null: no measure)
//               {kind: "done", job, bmp, width, height, route, bits, pixelSize}
//               {kind: "error", job, message}
//
// route: "bmp" (a BMP file the library warps as it is, pixelSize bytes moved
// as one pixel, as GlobeWarpInspect says) or "decoded" (any other picture the
// browser decodes, put into a 24-bit BMP the library lays out).
//
// Every rule of the warp and of the file is the library's: which bytes move
// as one pixel, where the pixel block lies, what the output keeps before it,
// which rows each band writes. The page asks for them by the library's calls
// and only chooses how many bands to report progress by.
"use strict";

importScripts("globewarp.js");

// Values of the header's statuses and refusals, and the size and offsets of
// GlobeWarpPictureFacts, in this build; the core's Node suite checks them
// against the header.
const GLOBEWARP_OK = 0;
const GLOBEWARP_NO_MEMORY = 5;
const GLOBEWARP_BUFFER_TOO_SMALL = 8;
const GLOBEWARP_FEW_BITS = 3;
const FACTS_SIZE = 72;
const FACTS_STRUCT_SIZE = 0;
const FACTS_WIDTH = 4;
const FACTS_HEIGHT = 8;
const FACTS_BIT_COUNT = 12;
const FACTS_TOP_DOWN = 16;
const FACTS_PIXEL_OFFSET = 24;
const FACTS_REFUSAL = 28;
const FACTS_ROW_STRIDE = 32;
const FACTS_PIXEL_BLOCK_SIZE = 40;
const FACTS_OUTPUT_SIZE = 56;
const FACTS_PIXEL_SIZE = 68;

// A decoded picture becomes a 24-bit BMP (3-byte pixels: blue, green, red)
// of 72 dots an inch.
const DECODED_PIXEL_SIZE = 3;
const DECODED_PELS_PER_METER = 2835;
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

function succeed(module, status) {
  if (status !== GLOBEWARP_OK) throw new Refused(statusText(module, status));
}

function allocate(module, size) {
  const pointer = module._malloc(Math.max(size, 1));
  if (pointer === 0) throw new Refused(statusText(module, GLOBEWARP_NO_MEMORY));
  return pointer;
}

// Runs use(pointer) with a block of size bytes of the module's memory, freed after.
function withBlock(module, size, use) {
  const pointer = allocate(module, size);
  try {
    return use(pointer);
  } finally {
    module._free(pointer);
  }
}

// A size_t the library writes: 32 bits in this build.
function readSize(module, pointer) {
  return module.HEAPU32[pointer >>> 2];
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

// What the library makes of a whole file of size bytes at file in its
// memory: the status its calls would return and the facts the page routes by.
function inspect(module, file, size) {
  return withBlock(module, FACTS_SIZE, (pointer) => {
    module.HEAPU8.fill(0, pointer, pointer + FACTS_SIZE);
    new DataView(module.HEAPU8.buffer, pointer, FACTS_SIZE).setUint32(FACTS_STRUCT_SIZE, FACTS_SIZE, true);
    // The 64-bit file length goes as two 32-bit halves, low first: this
    // build passes 64-bit arguments without JavaScript's BigInt.
    const status = module._GlobeWarpInspect(file, size, size >>> 0, Math.floor(size / 2 ** 32), pointer);
    const facts = new DataView(module.HEAPU8.buffer, pointer, FACTS_SIZE);
    return {
      status,
      width: facts.getInt32(FACTS_WIDTH, true),
      height: facts.getInt32(FACTS_HEIGHT, true),
      bitCount: facts.getInt32(FACTS_BIT_COUNT, true),
      topDown: facts.getInt32(FACTS_TOP_DOWN, true) !== 0,
      pixelOffset: facts.getUint32(FACTS_PIXEL_OFFSET, true),
      refusal: facts.getInt32(FACTS_REFUSAL, true),
      rowStride: Number(facts.getBigInt64(FACTS_ROW_STRIDE, true)),
      pixelBlockSize: Number(facts.getBigInt64(FACTS_PIXEL_BLOCK_SIZE, true)),
      outputSize: Number(facts.getBigInt64(FACTS_OUTPUT_SIZE, true)),
      pixelSize: facts.getInt32(FACTS_PIXEL_SIZE, true),
    };
  });
}

// How many progress steps the warp of a picture takes: a band of the
// library's plan for about every BAND_PIXELS pixels.
function bandsFor(width, height) {
  return Math.max(1, Math.ceil((width * height) / BAND_PIXELS));
}

// Warps the block at source into target, both in the module's memory and of
// one layout, as `bands` bands of the library's plan, reporting the share
// done after each. Together they write every row of target.
function warpInBands(module, source, target, facts, bands, progress) {
  progress("warping", 0);
  for (let band = 0; band < bands; ++band) {
    succeed(module, module._GlobeWarpBand(source, target, facts.width, facts.height, facts.rowStride,
                                          facts.pixelSize, band, bands));
    progress("warping", (band + 1) / bands);
  }
}

// A BMP file of size bytes at input, warped into the file GlobeWarpBitmap
// writes for it, band by band (GlobeWarpBitmapBand: the library lays the
// file out and plans the bands), reporting the share done after each.
function warpBitmapFile(module, input, size, facts, progress) {
  succeed(module, facts.status);
  const bands = bandsFor(facts.width, facts.height);
  const output = allocate(module, facts.outputSize);
  try {
    const written = withBlock(module, 4, (sizePointer) => {
      progress("warping", 0);
      for (let band = 0; band < bands; ++band) {
        succeed(module, module._GlobeWarpBitmapBand(input, size, output, facts.outputSize, sizePointer, band, bands));
        progress("warping", (band + 1) / bands);
      }
      return readSize(module, sizePointer);
    });
    return { bmp: module.HEAPU8.slice(output, output + written), width: facts.width, height: facts.height,
             bits: facts.bitCount, pixelSize: facts.pixelSize, route: "bmp" };
  } finally {
    module._free(output);
  }
}

async function decode(file) {
  try {
    return await createImageBitmap(file, { colorSpaceConversion: "none", premultiplyAlpha: "none" });
  } catch (e) {
    return null;
  }
}

// A new BMP file for a picture of width x height, laid out by the library
// (headers, then a zeroed block), in the module's memory: its address and size.
function newBitmap(module, width, height) {
  return withBlock(module, 4, (sizePointer) => {
    const status = module._GlobeWarpNewBitmap(width, height, DECODED_PIXEL_SIZE, DECODED_PELS_PER_METER,
                                              DECODED_PELS_PER_METER, 0, 0, sizePointer);
    if (status !== GLOBEWARP_BUFFER_TOO_SMALL) succeed(module, status);
    const size = readSize(module, sizePointer);
    const file = allocate(module, size);
    try {
      succeed(module, module._GlobeWarpNewBitmap(width, height, DECODED_PIXEL_SIZE, DECODED_PELS_PER_METER,
                                                 DECODED_PELS_PER_METER, file, size, sizePointer));
    } catch (e) {
      module._free(file);
      throw e;
    }
    return { file, size };
  });
}

// A decoded picture (transparency over white) put into a new BMP file laid
// out by the library: its rows go into a copy of the file's pixel block, at
// the rows and offsets GlobeWarpInspect of the file gives, a band of rows
// at a time; then that copy is warped into the file's block, band by band.
function warpDecoded(module, image, progress) {
  const { width, height } = image;
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext("2d", { willReadFrequently: true });
  context.fillStyle = "#fff";
  context.fillRect(0, 0, width, height);
  context.drawImage(image, 0, 0);
  image.close();

  const { file, size } = newBitmap(module, width, height);
  try {
    const facts = inspect(module, file, size);
    succeed(module, facts.status);
    const block = file + facts.pixelOffset;
    const source = allocate(module, facts.pixelBlockSize);
    try {
      module.HEAPU8.copyWithin(source, block, block + facts.pixelBlockSize);
      const { rowStride: stride, pixelSize } = facts;
      for (let top = 0; top < height; top += CONVERT_ROWS) {
        const rows = Math.min(CONVERT_ROWS, height - top);
        const rgba = context.getImageData(0, top, width, rows).data;
        const heap = module.HEAPU8;
        for (let r = 0; r < rows; ++r) {
          const y = top + r;
          let to = source + (facts.topDown ? y : height - 1 - y) * stride;
          for (let from = r * width * 4, x = 0; x < width; ++x, from += 4, to += pixelSize) {
            heap[to] = rgba[from + 2];
            heap[to + 1] = rgba[from + 1];
            heap[to + 2] = rgba[from];
          }
        }
        progress("converting", (top + rows) / height);
      }
      warpInBands(module, source, block, facts, bandsFor(width, height), progress);
    } finally {
      module._free(source);
    }
    return { bmp: module.HEAPU8.slice(file, file + size), width, height, bits: facts.bitCount,
             pixelSize: facts.pixelSize, route: "decoded" };
  } finally {
    module._free(file);
  }
}

// PNG, JPEG, GIF and WebP are decoded by the browser; so is a BMP whose rows
// the library finds too short for its pixels (a palette, 16-bit). Whatever
// the browser cannot decode and every other file goes to the library as it
// is, which decides what it accepts and says why not.
async function warp(module, file, bytes, progress) {
  if (isBrowserImage(bytes)) {
    progress("decoding", null);
    const image = await decode(file);
    if (!image) throw new Refused("The browser could not decode this picture.");
    return warpDecoded(module, image, progress);
  }
  let refusedStatus = GLOBEWARP_OK;
  const warped = withBlock(module, bytes.length, (input) => {
    module.HEAPU8.set(bytes, input);
    const facts = inspect(module, input, bytes.length);
    if (facts.refusal !== GLOBEWARP_FEW_BITS) return warpBitmapFile(module, input, bytes.length, facts, progress);
    refusedStatus = facts.status;
    return null;
  });
  if (warped) return warped;
  progress("decoding", null);
  const image = await decode(file);
  if (image) return warpDecoded(module, image, progress);
  throw new Refused(statusText(module, refusedStatus));
}

self.onmessage = async ({ data: { job, file } }) => {
  const progress = (stage, fraction) => self.postMessage({ kind: "progress", job, stage, fraction });
  try {
    const module = await ready;
    progress("reading", null);
    const bytes = new Uint8Array(await file.arrayBuffer());
    const { bmp, width, height, route, bits, pixelSize } = await warp(module, file, bytes, progress);
    self.postMessage({ kind: "done", job, route, bits, pixelSize, width, height, bmp: bmp.buffer }, [bmp.buffer]);
  } catch (e) {
    const message = e instanceof Refused ? e.message : `Something went wrong: ${e && e.message ? e.message : e}`;
    self.postMessage({ kind: "error", job, message });
  }
};
