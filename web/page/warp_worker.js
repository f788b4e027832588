// The page's worker: warps one picture at a time with the library's
// WebAssembly build, off the page's thread, and reports progress.
//
// Messages in:  {job, file}
// Messages out: {kind: "ready", version}
//               {kind: "progress", job, stage, fraction}  (fraction null: no measure)
//               {kind: "done", job, bmp, width, height, source}
//               {kind: "error", job, message}
"use strict";

importScripts("globewarp.js");

const GLOBEWARP_OK = 0;
const GLOBEWARP_NO_MEMORY = 5;
const GLOBEWARP_BUFFER_TOO_SMALL = 8;
const HEADERS_SIZE = 54;
const BAND_ROWS = 256;

const ready = createGlobeWarp().then((module) => {
  self.postMessage({ kind: "ready", version: module.UTF8ToString(module._GlobeWarpVersionString()) });
  return module;
});

class Refused extends Error {}

function statusText(module, status) {
  return module.UTF8ToString(module._GlobeWarpStatusText(status));
}

function allocate(module, size) {
  const pointer = module._malloc(size);
  if (pointer === 0) throw new Refused(statusText(module, GLOBEWARP_NO_MEMORY));
  return pointer;
}

function isPngOrJpeg(bytes) {
  const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (bytes.length >= 8 && png.every((b, i) => bytes[i] === b)) return true;
  return bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff;
}

// A BMP (or anything that is not a PNG or JPEG) goes to GlobeWarpBitmap as
// it is: the library decides what it accepts, and says why not.
function warpBitmapFile(module, bytes, progress) {
  const sizePointer = allocate(module, 4);
  const input = allocate(module, Math.max(bytes.length, 1));
  try {
    module.HEAPU8.set(bytes, input);
    let status = module._GlobeWarpBitmap(input, bytes.length, 0, 0, sizePointer);
    if (status !== GLOBEWARP_BUFFER_TOO_SMALL) throw new Refused(statusText(module, status));
    const size = module.HEAPU32[sizePointer >> 2];
    // In place when the result fits the input's bytes, as it mostly does.
    const output = size <= bytes.length ? input : allocate(module, size);
    try {
      progress("warping", null);
      const capacity = output === input ? bytes.length : size;
      status = module._GlobeWarpBitmap(input, bytes.length, output, capacity, sizePointer);
      if (status !== GLOBEWARP_OK) throw new Refused(statusText(module, status));
      const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
      return {
        bmp: module.HEAPU8.slice(output, output + size),
        width: Math.abs(view.getInt32(18, true)),
        height: Math.abs(view.getInt32(22, true)),
      };
    } finally {
      if (output !== input) module._free(output);
    }
  } finally {
    module._free(input);
    module._free(sizePointer);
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

// A PNG or JPEG: decoded by the browser, its pixels put into a 24-bit BMP
// (rows bottom-up, blue, green, red; transparency over white) in the
// library's memory, a band of rows at a time, then warped by GlobeWarpPixels.
async function warpImageFile(module, file, progress) {
  progress("decoding", null);
  let image;
  try {
    image = await createImageBitmap(file, { colorSpaceConversion: "none", premultiplyAlpha: "none" });
  } catch (e) {
    throw new Refused("The browser could not decode this picture.");
  }
  const { width, height } = image;
  const stride = Math.ceil((width * 3) / 4) * 4;
  const size = HEADERS_SIZE + stride * height;
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext("2d", { willReadFrequently: true });
  context.fillStyle = "#fff";
  context.fillRect(0, 0, width, height);
  context.drawImage(image, 0, 0);
  image.close();

  const bmp = allocate(module, size);
  try {
    module.HEAPU8.set(bmpHeaders(width, height, stride), bmp);
    const pixels = bmp + HEADERS_SIZE;
    for (let top = 0; top < height; top += BAND_ROWS) {
      const rows = Math.min(BAND_ROWS, height - top);
      const rgba = context.getImageData(0, top, width, rows).data;
      const heap = module.HEAPU8;
      for (let r = 0; r < rows; ++r) {
        let to = pixels + (height - 1 - (top + r)) * stride;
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
    progress("warping", null);
    const status = module._GlobeWarpPixels(pixels, width, height, stride);
    if (status !== GLOBEWARP_OK) throw new Refused(statusText(module, status));
    return { bmp: module.HEAPU8.slice(bmp, bmp + size), width, height };
  } finally {
    module._free(bmp);
  }
}

self.onmessage = async ({ data: { job, file } }) => {
  const progress = (stage, fraction) => self.postMessage({ kind: "progress", job, stage, fraction });
  try {
    const module = await ready;
    progress("reading", null);
    const bytes = new Uint8Array(await file.arrayBuffer());
    const source = isPngOrJpeg(bytes) ? "image" : "bmp";
    const result = source === "image" ? await warpImageFile(module, file, progress)
                                      : warpBitmapFile(module, bytes, progress);
    self.postMessage({ kind: "done", job, source, width: result.width, height: result.height, bmp: result.bmp.buffer },
                     [result.bmp.buffer]);
  } catch (e) {
    const message = e instanceof Refused ? e.message : `Something went wrong: ${e && e.message ? e.message : e}`;
    self.postMessage({ kind: "error", job, message });
  }
};
