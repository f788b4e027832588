// The page in headless Chromium: pictures picked through the file input (and
// one dropped), the offered download compared byte for byte with the native
// tool's output for the same file (for a picture the browser decodes, for its
// pixels as a 24-bit BMP; for a BMP of 32, 48 or 64 bits a pixel, its whole
// pixels moved by the tool's map), "done" only with the result on screen,
// progress shown for a large picture, refused files showing the library's
// text, the page opened as a file saying how to serve it, and no request
// leaving the page's own server.
//
//   node browser_test.mjs --web build-wasm/web --native build/globewarp
//        [--chromium /usr/bin/chromium] [--screenshot docs/web-page.png] [--large 8000x6000]
//
// Exits 77 (skipped) when puppeteer-core (npm ci here), Chromium or the
// native tool is missing, unless GLOBEWARP_BROWSER_TEST_REQUIRED=1.

import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import zlib from "node:zlib";

const options = { chromium: process.env.CHROMIUM_PATH || "/usr/bin/chromium" };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];

function skip(reason) {
  if (process.env.GLOBEWARP_BROWSER_TEST_REQUIRED === "1") {
    console.error(`browser test cannot run: ${reason}`);
    process.exit(1);
  }
  console.log(`browser test skipped: ${reason}`);
  process.exit(77);
}

function onPath(name) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    const candidate = path.join(dir, name);
    if (dir && fs.existsSync(candidate)) return candidate;
  }
  return null;
}

let puppeteer;
try {
  puppeteer = (await import("puppeteer-core")).default;
} catch (e) {
  skip("no puppeteer-core (npm ci --no-audit --no-fund in web/test)");
}
const chromium = fs.existsSync(options.chromium) ? options.chromium : onPath("chromium");
if (!chromium) skip(`no Chromium at ${options.chromium} or on PATH`);
if (!options.native || !fs.existsSync(options.native)) skip(`no native tool at ${options.native} (build the test preset)`);
if (!options.web || !fs.existsSync(path.join(options.web, "index.html"))) {
  console.error(`no page in ${options.web}`);
  process.exit(1);
}

// ---- pictures ----

function u16(n) { const b = Buffer.alloc(2); b.writeUInt16LE(n); return b; }
function u32(n) { const b = Buffer.alloc(4); b.writeUInt32LE(n >>> 0); return b; }
function i32(n) { const b = Buffer.alloc(4); b.writeInt32LE(n); return b; }

// A BMP whose pixel and padding bytes all vary, so that a wrong source, a
// swapped channel or touched padding all show.
function makeBmp({ width, height, bits = 24, offset = 54 }) {
  const w = Math.abs(width), h = Math.abs(height);
  const stride = Math.ceil((bits * w) / 32) * 4;
  const block = Buffer.alloc(stride * h);
  let v = (w * 7919 + h * 104729 + bits) >>> 0;
  for (let i = 0; i < block.length; ++i) {
    v = (Math.imul(v, 1664525) + 1013904223) >>> 0;
    block[i] = v >>> 24;
  }
  const header = Buffer.concat([
    Buffer.from("BM"), u32(offset + block.length), u16(0), u16(0), u32(offset),
    u32(40), i32(width), i32(height), u16(1), u16(bits), u32(0), u32(block.length),
    i32(2835), i32(2835), u32(0), u32(0),
  ]);
  return Buffer.concat([header, Buffer.alloc(offset - 54, 0xee), block]);
}

// RGB rows, top row first, as a 24-bit bottom-up BMP the way the page writes one.
function bmpOfRgb(width, height, rgb) {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const block = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const from = (y * width + x) * 3, to = (height - 1 - y) * stride + x * 3;
      block[to] = rgb[from + 2];
      block[to + 1] = rgb[from + 1];
      block[to + 2] = rgb[from];
    }
  const header = Buffer.concat([
    Buffer.from("BM"), u32(54 + block.length), u16(0), u16(0), u32(54),
    u32(40), i32(width), i32(height), u16(1), u16(24), u32(0), u32(block.length),
    i32(2835), i32(2835), u32(0), u32(0),
  ]);
  return Buffer.concat([header, block]);
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function pngChunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const length = Buffer.alloc(4); length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}
// An opaque 8-bit RGB PNG with no colour or gamma chunk: decoded, its pixels
// are exactly rgb.
function makePng(width, height, rgb) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; ++y) rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0); ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; ihdr[9] = 2; // 8 bits, RGB
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
                        pngChunk("IHDR", ihdr), pngChunk("IDAT", zlib.deflateSync(raw)), pngChunk("IEND", Buffer.alloc(0))]);
}
// A palette BMP (1, 4 or 8 bits a pixel) of a varied pattern, top-down for a
// negative height, non-zero padding; rgb: its pixels, top row first.
function makePaletteBmp(width, height, bits) {
  const w = width, h = Math.abs(height), colours = 1 << bits;
  const palette = Buffer.alloc(colours * 4);
  for (let i = 0; i < colours; ++i) {
    palette[i * 4] = (i * 53 + 200) & 0xff; palette[i * 4 + 1] = (i * 91 + 13) & 0xff; palette[i * 4 + 2] = (i * 37) & 0xff;
  }
  const stride = Math.ceil((bits * w) / 32) * 4;
  const block = Buffer.alloc(stride * h, 0xa5);
  const rgb = Buffer.alloc(w * h * 3);
  for (let y = 0; y < h; ++y) {
    const row = (height < 0 ? y : h - 1 - y) * stride;
    block.fill(0, row, row + Math.ceil((bits * w) / 8));
    for (let x = 0; x < w; ++x) {
      const index = (x * 7 + y * 13 + ((x * y) >> 2)) % colours;
      const bit = x * bits;
      block[row + (bit >> 3)] |= index << (8 - bits - (bit & 7));
      rgb[(y * w + x) * 3] = palette[index * 4 + 2];
      rgb[(y * w + x) * 3 + 1] = palette[index * 4 + 1];
      rgb[(y * w + x) * 3 + 2] = palette[index * 4];
    }
  }
  const offset = 54 + palette.length;
  const header = Buffer.concat([
    Buffer.from("BM"), u32(offset + block.length), u16(0), u16(0), u32(offset),
    u32(40), i32(width), i32(height), u16(1), u16(bits), u32(0), u32(block.length),
    i32(2835), i32(2835), u32(colours), u32(0),
  ]);
  return { bytes: Buffer.concat([header, palette, block]), rgb };
}

// A GIF of 256 colours, one of them transparent (white over the page's
// white); its codes written 9 bits each, a clear code every 200 pixels, so
// that the table never grows past 9 bits. rgb: its pixels, top row first.
function makeGif(width, height) {
  const transparent = 7;
  const table = Buffer.alloc(256 * 3);
  for (let i = 0; i < 256; ++i) {
    table[i * 3] = (i * 37) & 0xff; table[i * 3 + 1] = (i * 91 + 13) & 0xff; table[i * 3 + 2] = (i * 53 + 200) & 0xff;
  }
  const rgb = Buffer.alloc(width * height * 3);
  const codes = [];
  for (let i = 0; i < width * height; ++i) {
    const x = i % width, y = Math.floor(i / width);
    const index = (x * 7 + y * 13 + ((x * y) >> 2)) & 0xff;
    if (i % 200 === 0) codes.push(256);
    codes.push(index);
    if (index === transparent) rgb.fill(0xff, i * 3, i * 3 + 3);
    else table.copy(rgb, i * 3, index * 3, index * 3 + 3);
  }
  codes.push(257);
  const packed = [];
  let bits = 0, count = 0;
  for (const code of codes) {
    bits |= code << count;
    count += 9;
    while (count >= 8) { packed.push(bits & 0xff); bits >>>= 8; count -= 8; }
  }
  if (count > 0) packed.push(bits & 0xff);
  const blocks = [];
  for (let i = 0; i < packed.length; i += 255) {
    const part = packed.slice(i, i + 255);
    blocks.push(Buffer.from([part.length, ...part]));
  }
  const bytes = Buffer.concat([
    Buffer.from("GIF89a"), u16(width), u16(height), Buffer.from([0xf7, 0, 0]), table,
    Buffer.from([0x21, 0xf9, 4, 1, 0, 0, transparent, 0]),
    Buffer.from([0x2c]), u16(0), u16(0), u16(width), u16(height), Buffer.from([0, 8]),
    ...blocks, Buffer.from([0, 0x3b]),
  ]);
  return { bytes, rgb };
}

// A 32-bit BMP with a BI_BITFIELDS header: the masks after the headers.
function makeMaskedBmp(width, height) {
  const plain = makeBmp({ width, height, bits: 32, offset: 66 });
  plain.writeUInt32LE(3, 30); // BI_BITFIELDS
  [0x00ff0000, 0x0000ff00, 0x000000ff].forEach((mask, i) => plain.writeUInt32LE(mask, 54 + i * 4));
  return plain;
}

function rgbPattern(width, height) {
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const i = (y * width + x) * 3;
      rgb[i] = (x * 11 + y * 3) & 0xff; rgb[i + 1] = (x * y + 40) & 0xff; rgb[i + 2] = (x ^ (y * 5)) & 0xff;
    }
  return rgb;
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "globewarp-web-"));
function native(input) {
  const inPath = path.join(work, "native-in.bmp"), outPath = path.join(work, "native-out.bmp");
  fs.writeFileSync(inPath, input);
  execFileSync(options.native, [inPath, outPath], { stdio: "ignore" });
  return fs.readFileSync(outPath);
}

// The tool's map for a picture of this size: for each pixel, in storage
// order, the index of the pixel whose colour it takes. A 24-bit picture whose
// every pixel holds its own index, warped.
function sourceMap(width, height) {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const block = Buffer.alloc(stride * height);
  for (let i = 0; i < width * height; ++i) {
    const at = Math.floor(i / width) * stride + (i % width) * 3;
    block[at] = i & 0xff; block[at + 1] = (i >> 8) & 0xff; block[at + 2] = i >> 16;
  }
  const warped = native(Buffer.concat([makeBmp({ width, height }).subarray(0, 54), block])).subarray(54);
  const map = new Int32Array(width * height);
  for (let i = 0; i < map.length; ++i) {
    const at = Math.floor(i / width) * stride + (i % width) * 3;
    map[i] = warped[at] | (warped[at + 1] << 8) | (warped[at + 2] << 16);
  }
  return map;
}

// A BMP of whole pixels wider than 3 bytes (32, 48, 64 bits) as the page
// must warp it: every byte before the pixel block kept, each pixel taken
// whole from where the tool's map says, each row's padding as it was.
function wholePixelWarp(file) {
  const offset = file.readUInt32LE(10), width = Math.abs(file.readInt32LE(18)), height = Math.abs(file.readInt32LE(22));
  const size = file.readUInt16LE(28) / 8, stride = Math.ceil((size * 8 * width) / 32) * 4;
  const map = sourceMap(width, height);
  const out = Buffer.from(file.subarray(0, offset + stride * height));
  const at = (i) => offset + Math.floor(i / width) * stride + (i % width) * size;
  for (let i = 0; i < map.length; ++i) file.copy(out, at(i), at(map[i]), at(map[i]) + size);
  return out;
}

const [largeWidth, largeHeight] = (options.large || "4000x3000").split("x").map(Number);
const pngWidth = 45, pngHeight = 31, pngPixels = rgbPattern(pngWidth, pngHeight);
const odd = makeBmp({ width: 37, height: 23 });
const decoded = /as the pixels the browser decoded/, whole = (bits) => new RegExp(`\\b${bits}-bit pixels moved whole`);
const asPixels = (name, width, height, { bytes, rgb }) =>
  ({ name, bytes, says: decoded, expected: () => native(bmpOfRgb(width, Math.abs(height), rgb)) });
const gif = makeGif(47, 33);
const rows32 = makeBmp({ width: 33, height: 17, bits: 32 }), masked32 = makeMaskedBmp(40, -30);
const rows48 = makeBmp({ width: 37, height: 23, bits: 48 });
const gap64 = makeBmp({ width: 35, height: -21, bits: 64, offset: 90 });
// Several bands of the page's progress: the library's layout, then the bands.
const banded64 = makeBmp({ width: 1301, height: 1201, bits: 64 });
const cases = [
  { name: "odd-37x23.bmp", bytes: odd },
  { name: "one-pixel.bmp", bytes: makeBmp({ width: 1, height: 1 }) },
  { name: "top-down-41x29.bmp", bytes: makeBmp({ width: 41, height: -29 }) },
  // A negative width: the library warps it, Chromium cannot show it.
  { name: "mirrored-top-down.bmp", bytes: makeBmp({ width: -63, height: -47 }), undisplayable: true },
  { name: "rows-of-32-bits.bmp", bytes: rows32, says: whole(32), expected: () => wholePixelWarp(rows32) },
  { name: "top-down-32-bits-with-masks.bmp", bytes: masked32, says: whole(32), expected: () => wholePixelWarp(masked32) },
  // Chromium draws no BMP of 48 or 64 bits a pixel; the page says so.
  { name: "rows-of-48-bits.bmp", bytes: rows48, says: whole(48), expected: () => wholePixelWarp(rows48),
    undisplayable: true },
  { name: "top-down-64-bits-gap-after-headers.bmp", bytes: gap64, says: whole(64), expected: () => wholePixelWarp(gap64),
    undisplayable: true },
  { name: "banded-64-bits-1301x1201.bmp", bytes: banded64, says: whole(64), expected: () => wholePixelWarp(banded64),
    undisplayable: true },
  { name: "banded-gap-after-headers-1401x901.bmp", bytes: makeBmp({ width: 1401, height: 901, offset: 70 }) },
  { name: "thin-301x2.bmp", bytes: makeBmp({ width: 301, height: 2 }) },
  { name: "gap-after-headers.bmp", bytes: makeBmp({ width: 30, height: 20, offset: 70 }) },
  { name: "dropped.bmp", bytes: makeBmp({ width: 52, height: 35 }), drop: true },
  { name: "grid.bmp", bytes: fs.readFileSync(new URL("../../examples/grid.bmp", import.meta.url)), screenshot: true },
  { name: `large-${largeWidth}x${largeHeight}.bmp`, bytes: makeBmp({ width: largeWidth, height: largeHeight }), large: true },
  { name: "pattern.png", bytes: makePng(pngWidth, pngHeight, pngPixels),
    says: decoded, expected: () => native(bmpOfRgb(pngWidth, pngHeight, pngPixels)) },
  asPixels("palette-8-bits.bmp", 37, 21, makePaletteBmp(37, 21, 8)),
  asPixels("palette-4-bits-top-down.bmp", 29, -17, makePaletteBmp(29, -17, 4)),
  asPixels("palette-1-bit.bmp", 45, 13, makePaletteBmp(45, 13, 1)),
  { name: "transparent-index.gif", bytes: gif.bytes, says: decoded, expected: () => native(bmpOfRgb(47, 33, gif.rgb)) },
  { name: "truncated.bmp", bytes: odd.subarray(0, odd.length - 100), error: "Failed to read input file." },
  { name: "headers-only-half.bmp", bytes: odd.subarray(0, 30), error: "Failed to read input file." },
  { name: "eight-bit.bmp", bytes: makeBmp({ width: 20, height: 10, bits: 8 }), error: "Unsupported input file." },
];

// ---- the page's server: its folder on 127.0.0.1, nothing else ----

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };
const root = path.resolve(options.web);
const server = http.createServer((request, response) => {
  const name = decodeURIComponent(new URL(request.url, "http://x").pathname);
  const file = path.join(root, name === "/" ? "index.html" : name);
  if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
  fs.createReadStream(file).pipe(response);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "globewarp-chromium-"));
const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: chromium, headless: true, userDataDir, args });

let failures = 0;
function check(ok, what) {
  if (!ok) {
    console.log(`FAILED ${what}`);
    ++failures;
  }
  return ok;
}

try {
  // Opened as a file, the page can start no worker: it says so, and how to
  // serve it, rather than waiting for ever.
  const filePage = await browser.newPage();
  const fileProblems = [];
  filePage.on("pageerror", (error) => fileProblems.push(error.message));
  await filePage.goto(pathToFileURL(path.join(root, "index.html")).href, { waitUntil: "load" });
  const asFile = await filePage.waitForFunction(() => document.body.dataset.state === "error", { timeout: 10000 })
    .then(() => filePage.$eval("#message", (e) => e.textContent), () => null);
  check(asFile !== null && /served over http/.test(asFile) && /python3 -m http\.server/.test(asFile),
        `opened as a file, the page says: "${asFile}"`);
  check(fileProblems.length === 0, `opened as a file, the page reported: ${fileProblems.join("; ")}`);
  await filePage.close();

  const page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 640 });
  const requests = [], problems = [];
  page.on("request", (request) => requests.push(request.url()));
  page.on("requestfailed", (request) => problems.push(`request failed: ${request.url()}`));
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (entry) => { if (entry.type() === "error") problems.push(`console: ${entry.text()}`); });
  await page.goto(`${origin}/`, { waitUntil: "load" });
  await page.waitForFunction(() => document.body.dataset.state === "ready", { timeout: 30000 });
  const version = await page.$eval("#version", (e) => e.textContent);
  check(/1\.0\.0\.1/.test(version), `the page names the library's version: "${version}"`);

  // Pictures whose pixels only this browser's decoder knows: a JPEG and a
  // WebP (with a transparent hole) made by its encoder, and a 16-bit BMP. The
  // page must give the warp of exactly the pixels the browser decodes (as the
  // page does, over white).
  await page.evaluate(() => {
    const base64 = (bytes) => { let t = ""; for (const b of bytes) t += String.fromCharCode(b); return btoa(t); };
    window.asBase64 = base64;
    window.decodedHere = async (blob) => {
      const image = await createImageBitmap(blob, { colorSpaceConversion: "none", premultiplyAlpha: "none" });
      const { width, height } = image;
      const decoded = new OffscreenCanvas(width, height).getContext("2d");
      decoded.fillStyle = "#fff";
      decoded.fillRect(0, 0, width, height);
      decoded.drawImage(image, 0, 0);
      const rgba = decoded.getImageData(0, 0, width, height).data;
      const rgb = new Uint8Array(width * height * 3);
      for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) rgb.set(rgba.subarray(i, i + 3), j);
      return base64(rgb);
    };
  });
  const encode = (type, width, height) => page.evaluate(async (type, width, height) => {
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext("2d");
    const gradient = context.createLinearGradient(0, 0, width, height);
    gradient.addColorStop(0, "#d33"); gradient.addColorStop(0.5, "#3d3"); gradient.addColorStop(1, "#33d");
    context.fillStyle = gradient;
    context.fillRect(0, 0, width, height);
    if (type === "image/webp") context.clearRect(width / 4, height / 4, width / 3, height / 3);
    const blob = await canvas.convertToBlob({ type, quality: 0.9 });
    return { type: blob.type, bytes: asBase64(new Uint8Array(await blob.arrayBuffer())), rgb: await decodedHere(blob) };
  }, type, width, height);
  const decodeHere = async (bytes) => ({
    bytes: bytes.toString("base64"),
    rgb: await page.evaluate((base64) => decodedHere(new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))])),
                             bytes.toString("base64")),
  });
  const jpeg = await encode("image/jpeg", 77, 51), webp = await encode("image/webp", 63, 47);
  check(jpeg.type === "image/jpeg" && webp.type === "image/webp", `the browser encoded ${jpeg.type} and ${webp.type}`);
  const sixteen = await decodeHere(makeBmp({ width: 35, height: 19, bits: 16 }));
  const decodedCase = (name, width, height, made) =>
    asPixels(name, width, height, { bytes: Buffer.from(made.bytes, "base64"), rgb: Buffer.from(made.rgb, "base64") });
  cases.splice(cases.findIndex((c) => c.error), 0, decodedCase("gradient.jpg", 77, 51, jpeg),
               decodedCase("gradient-with-hole.webp", 63, 47, webp), decodedCase("sixteen-bits.bmp", 35, 19, sixteen));

  // What the page showed at the moment it said "done", and the measure of
  // its progress bar as the worker reported it.
  await page.evaluate(() => {
    const after = document.getElementById("after"), bar = document.getElementById("progress");
    new MutationObserver(() => {
      if (document.body.dataset.state !== "done") return;
      window.atDone = { drawn: after.complete && after.naturalWidth > 0 && after.src === document.getElementById("download").href,
                        caption: after.nextElementSibling.textContent };
    }).observe(document.body, { attributes: true, attributeFilter: ["data-state"] });
    new MutationObserver(() => {
      if (bar.hasAttribute("value"))
        window.measures.push({ value: bar.value, message: document.getElementById("message").textContent });
    }).observe(bar, { attributes: true, attributeFilter: ["value"] });
  });

  for (const c of cases) {
    const started = Date.now();
    const file = path.join(work, c.name);
    fs.writeFileSync(file, c.bytes);
    // Ticks of a main-thread timer while the picture is warped: a frozen
    // page would leave a long gap.
    await page.evaluate(() => {
      document.body.dataset.state = "";
      window.atDone = null;
      window.measures = [];
      window.longestGap = 0;
      let last = performance.now();
      window.ticker = setInterval(() => {
        const now = performance.now();
        window.longestGap = Math.max(window.longestGap, now - last);
        last = now;
      }, 20);
    });
    if (c.drop) {
      const base64 = c.bytes.toString("base64");
      await page.evaluate((name, base64) => {
        const bytes = Uint8Array.from(atob(base64), (ch) => ch.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], name, { type: "image/bmp" }));
        const zone = document.getElementById("drop-zone");
        for (const type of ["dragenter", "dragover", "drop"])
          zone.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, c.name, base64);
    } else {
      const input = await page.$("#picture");
      await input.uploadFile(file);
    }
    await page.waitForFunction(() => ["done", "error"].includes(document.body.dataset.state), { timeout: 120000 });
    const shown = await page.evaluate(() => {
      clearInterval(window.ticker);
      return { state: document.body.dataset.state, message: document.getElementById("message").textContent,
               downloadHidden: document.getElementById("download").hidden, longestGap: window.longestGap,
               atDone: window.atDone, measures: window.measures };
    });

    if (c.error) {
      check(shown.state === "error", `${c.name}: state ${shown.state}, expected error`);
      check(shown.message === c.error, `${c.name}: message "${shown.message}", expected "${c.error}"`);
      check(shown.downloadHidden, `${c.name}: a download is offered for a refused file`);
      let nativeRefused = false;
      try { native(c.bytes); } catch (e) { nativeRefused = true; }
      check(nativeRefused, `${c.name}: the native tool accepts what the page refused`);
      console.log(`${c.name}: refused, "${shown.message}" (${Date.now() - started} ms)`);
      continue;
    }
    if (!check(shown.state === "done", `${c.name}: state ${shown.state} (${shown.message})`)) continue;
    if (c.undisplayable) {
      check(shown.atDone && /cannot show/.test(shown.atDone.caption),
            `${c.name}: "done" before the page said that it cannot show it`);
    } else {
      check(shown.atDone && shown.atDone.drawn, `${c.name}: "done" before the result was on screen`);
    }
    if (c.says) check(c.says.test(shown.message), `${c.name}: the page says "${shown.message}", expected ${c.says}`);
    if (c.large) {
      const warping = shown.measures.filter((m) => /^Warping… \d+ %$/.test(m.message)).map((m) => m.value);
      check(warping.length >= 5 && warping.every((v, i) => i === 0 || v > warping[i - 1]) && warping.at(-1) === 1,
            `${c.name}: progress while warping ${JSON.stringify(warping)}`);
    }
    const expected = c.expected ? c.expected() : native(c.bytes);
    const offered = await page.evaluate(async (transfer) => {
      const link = document.getElementById("download");
      const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
      const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
      let base64 = null;
      if (transfer) {
        let text = "";
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        base64 = btoa(text);
      }
      return { name: link.download, size: bytes.length, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join(""), base64 };
    }, expected.length < 4 << 20);
    check(offered.name.endsWith("-warped.bmp"), `${c.name}: download named ${offered.name}`);
    const same = offered.size === expected.length && offered.sha256 === createHash("sha256").update(expected).digest("hex");
    if (!same && offered.base64) {
      const got = Buffer.from(offered.base64, "base64");
      let at = 0;
      while (at < got.length && at < expected.length && got[at] === expected[at]) ++at;
      check(false, `${c.name}: download of ${got.length} bytes differs from the expected ${expected.length} from byte ${at}`);
    } else {
      check(same, `${c.name}: download (${offered.size} bytes) differs from the expected (${expected.length} bytes)`);
    }
    if (c.undisplayable) {
      console.log(`${c.name}: ${expected.length} bytes as ${c.expected ? "expected" : "the native tool's"}, not shown ` +
                  `(${Date.now() - started} ms)`);
      continue;
    }
    // Both pictures shown, side by side, inside the window.
    await page.waitForFunction(() => ["before", "after"].every((id) => {
      const img = document.getElementById(id);
      return img.complete && img.naturalWidth > 0;
    }), { timeout: 30000 }).catch(() => check(false, `${c.name}: the browser did not show both pictures`));
    const layout = await page.evaluate(() => {
      const b = document.getElementById("before").getBoundingClientRect();
      const a = document.getElementById("after").getBoundingClientRect();
      return { b: b.toJSON(), a: a.toJSON(), w: innerWidth, h: innerHeight };
    });
    check(layout.b.right <= layout.a.left && Math.abs(layout.b.top - layout.a.top) < 2 &&
          layout.a.right <= layout.w && layout.a.bottom <= layout.h && layout.b.bottom <= layout.h &&
          layout.a.width > 0 && layout.a.height > 0,
          `${c.name}: before and after not side by side in the window: ${JSON.stringify(layout)}`);
    if (c.large) check(shown.longestGap < 1000, `${c.name}: the page stood still for ${Math.round(shown.longestGap)} ms`);
    if (c.screenshot && options.screenshot) await page.screenshot({ path: options.screenshot });
    console.log(`${c.name}: ${expected.length} bytes as expected (${Date.now() - started} ms` +
                `${c.large ? `, longest pause of the page ${Math.round(shown.longestGap)} ms, ` +
                             `${shown.measures.length} progress steps` : ""})`);
  }

  const foreign = requests.filter((url) => !url.startsWith(`${origin}/`) && !url.startsWith("blob:") && !url.startsWith("data:"));
  check(foreign.length === 0, `requests beyond the page's server: ${foreign.join(", ")}`);
  check(problems.length === 0, `the page reported: ${problems.join("; ")}`);
  console.log(`${requests.length} requests, all to ${origin} or the page's own blobs`);
} finally {
  await browser.close();
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
  fs.rmSync(userDataDir, { recursive: true, force: true });
}

console.log(failures === 0 ? "all passed" : `${failures} FAILED`);
process.exit(failures === 0 ? 0 : 1);
