// The page in headless Chromium: pictures picked through the file input (and
// one dropped), the offered download compared byte for byte with the native
// tool's output for the same file, refused files showing the library's text,
// and no request leaving the page's own server.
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

const [largeWidth, largeHeight] = (options.large || "4000x3000").split("x").map(Number);
const pngWidth = 45, pngHeight = 31, pngPixels = rgbPattern(pngWidth, pngHeight);
const odd = makeBmp({ width: 37, height: 23 });
const cases = [
  { name: "odd-37x23.bmp", bytes: odd },
  { name: "one-pixel.bmp", bytes: makeBmp({ width: 1, height: 1 }) },
  { name: "top-down-41x29.bmp", bytes: makeBmp({ width: 41, height: -29 }) },
  // A negative width: the library warps it, Chromium cannot show it.
  { name: "mirrored-top-down.bmp", bytes: makeBmp({ width: -63, height: -47 }), undisplayable: true },
  { name: "rows-of-32-bits.bmp", bytes: makeBmp({ width: 33, height: 17, bits: 32 }) },
  { name: "thin-301x2.bmp", bytes: makeBmp({ width: 301, height: 2 }) },
  { name: "gap-after-headers.bmp", bytes: makeBmp({ width: 30, height: 20, offset: 70 }) },
  { name: "dropped.bmp", bytes: makeBmp({ width: 52, height: 35 }), drop: true },
  { name: "grid.bmp", bytes: fs.readFileSync(new URL("../../examples/grid.bmp", import.meta.url)), screenshot: true },
  { name: `large-${largeWidth}x${largeHeight}.bmp`, bytes: makeBmp({ width: largeWidth, height: largeHeight }), large: true },
  { name: "pattern.png", bytes: makePng(pngWidth, pngHeight, pngPixels),
    expected: () => native(bmpOfRgb(pngWidth, pngHeight, pngPixels)) },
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

  // A JPEG made by this browser's encoder, and its pixels as this browser
  // decodes them (as the page does, over white): the page must give the warp
  // of exactly those pixels.
  const jpeg = await page.evaluate(async (width, height) => {
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext("2d");
    const gradient = context.createLinearGradient(0, 0, width, height);
    gradient.addColorStop(0, "#d33"); gradient.addColorStop(0.5, "#3d3"); gradient.addColorStop(1, "#33d");
    context.fillStyle = gradient;
    context.fillRect(0, 0, width, height);
    const blob = await canvas.convertToBlob({ type: "image/jpeg", quality: 0.9 });
    const image = await createImageBitmap(blob, { colorSpaceConversion: "none", premultiplyAlpha: "none" });
    const decoded = new OffscreenCanvas(width, height).getContext("2d");
    decoded.fillStyle = "#fff";
    decoded.fillRect(0, 0, width, height);
    decoded.drawImage(image, 0, 0);
    const rgba = decoded.getImageData(0, 0, width, height).data;
    const rgb = new Uint8Array(width * height * 3);
    for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) rgb.set(rgba.subarray(i, i + 3), j);
    const base64 = (bytes) => { let t = ""; for (const b of bytes) t += String.fromCharCode(b); return btoa(t); };
    return { jpeg: base64(new Uint8Array(await blob.arrayBuffer())), rgb: base64(rgb) };
  }, 77, 51);
  cases.splice(cases.findIndex((c) => c.error), 0, {
    name: "gradient.jpg", bytes: Buffer.from(jpeg.jpeg, "base64"),
    expected: () => native(bmpOfRgb(77, 51, Buffer.from(jpeg.rgb, "base64"))),
  });

  for (const c of cases) {
    const started = Date.now();
    const file = path.join(work, c.name);
    fs.writeFileSync(file, c.bytes);
    // Ticks of a main-thread timer while the picture is warped: a frozen
    // page would leave a long gap.
    await page.evaluate(() => {
      document.body.dataset.state = "";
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
               downloadHidden: document.getElementById("download").hidden, longestGap: window.longestGap };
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
      check(false, `${c.name}: download of ${got.length} bytes differs from the native ${expected.length} from byte ${at}`);
    } else {
      check(same, `${c.name}: download (${offered.size} bytes) differs from the native (${expected.length} bytes)`);
    }
    if (c.undisplayable) {
      const said = await page.waitForFunction(() => /cannot show/.test(document.querySelector("#after + figcaption").textContent),
                                              { timeout: 10000 }).then(() => true, () => false);
      check(said, `${c.name}: the page does not say that the browser cannot show it`);
      console.log(`${c.name}: ${expected.length} bytes as the native tool's, not shown (${Date.now() - started} ms)`);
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
    console.log(`${c.name}: ${expected.length} bytes as the native tool's (${Date.now() - started} ms` +
                `${c.large ? `, longest pause of the page ${Math.round(shown.longestGap)} ms` : ""})`);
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
