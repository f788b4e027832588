// The page: takes a picture from the file input or a drop, has the worker
// warp it, shows before and after and offers the result as a BMP.
// document.body.dataset.state: "loading", "ready", "working", then "done"
// (the result on screen, or known not to be showable) or "error" for each
// picture; "error" from the start when the page cannot work at all.
"use strict";

const input = document.getElementById("picture");
const dropZone = document.getElementById("drop-zone");
const progress = document.getElementById("progress");
const message = document.getElementById("message");
const download = document.getElementById("download");
const before = document.getElementById("before");
const after = document.getElementById("after");

const stageText = {
  reading: "Reading",
  decoding: "Decoding",
  converting: "Putting the pixels in BMP order",
  warping: "Warping",
};

let job = 0;
let jobName = "";
let urls = [];

function setState(state) {
  document.body.dataset.state = state;
}

const captions = new Map([[before, "before"], [after, "after"]]);

function showImage(img, url) {
  img.nextElementSibling.textContent = captions.get(img);
  if (url) img.src = url;
  else img.removeAttribute("src");
}

// A BMP the library warps but the browser cannot draw (a negative width, say).
function sayNotShown(img) {
  img.nextElementSibling.textContent = `${captions.get(img)}: the browser cannot show this picture` +
    (img === after ? "; the download holds it" : "");
}

for (const img of [before, after]) {
  img.addEventListener("error", () => {
    if (img.getAttribute("src")) sayNotShown(img);
  });
}

// Resolves once the picture is decoded and ready to be painted, or is known
// not to be showable.
async function whenShown(img) {
  try {
    await img.decode();
  } catch (e) {
    if (img.getAttribute("src")) sayNotShown(img);
  }
}

function fail(text) {
  progress.hidden = true;
  message.textContent = text;
  setState("error");
}

function warpedName(name) {
  const base = name.replace(/\.[^.]*$/, "") || "picture";
  return `${base}-warped.bmp`;
}

function start(file) {
  if (!file || !worker) return;
  job += 1;
  urls.forEach((url) => URL.revokeObjectURL(url));
  urls = [URL.createObjectURL(file)];
  showImage(before, urls[0]);
  before.alt = file.name;
  showImage(after, null);
  download.hidden = true;
  download.removeAttribute("href");
  message.textContent = "";
  progress.hidden = false;
  progress.removeAttribute("value");
  setState("working");
  jobName = file.name;
  worker.postMessage({ job, file });
}

// How the worker says the library took the picture: a BMP by the bytes it
// moves as one pixel (pixelSize, from GlobeWarpInspect), or decoded pixels.
function routeText({ route, bits, pixelSize }) {
  if (route === "decoded") return ", as the pixels the browser decoded";
  if (pixelSize * 8 !== bits) return `, its ${bits}-bit pixels moved as groups of ${pixelSize} bytes`;
  return bits === 24 ? "" : `, its ${bits}-bit pixels moved whole (${pixelSize} bytes each)`;
}

async function finish(data) {
  const url = URL.createObjectURL(new Blob([data.bmp], { type: "image/bmp" }));
  urls.push(url);
  showImage(after, url);
  after.alt = "warped";
  message.textContent = "Showing the result…";
  progress.removeAttribute("value");
  const finished = job;
  await Promise.all([whenShown(before), whenShown(after)]);
  if (finished !== job) return; // a picture since replaced by another
  progress.hidden = true;
  download.href = url;
  download.download = warpedName(jobName);
  download.textContent = `Download the warped picture (${data.bits}-bit BMP)`;
  download.hidden = false;
  message.textContent = `Warped, ${data.width} × ${data.height}${routeText(data)}.`;
  setState("done");
}

function onWorkerMessage({ data }) {
  if (data.kind === "ready") {
    document.getElementById("version").textContent = `Library ${data.version}.`;
    if (document.body.dataset.state === "loading") setState("ready");
    return;
  }
  if (data.kind === "failed") {
    fail(data.message);
    return;
  }
  if (data.job !== job) return; // a picture since replaced by another
  if (data.kind === "progress") {
    const measured = data.fraction !== null;
    message.textContent = `${stageText[data.stage] || data.stage}…` +
      (measured ? ` ${Math.floor(data.fraction * 100)} %` : "");
    if (measured) progress.value = data.fraction;
    else progress.removeAttribute("value");
  } else if (data.kind === "done") {
    finish(data);
  } else {
    fail(data.message);
  }
}

// A page opened from a file gets no worker (the browser gives file: pages
// no origin to load one from): it says how to serve it instead.
function startWorker() {
  if (location.protocol === "file:") {
    fail("This page has to be served over http, not opened as a file: run " +
         "“python3 -m http.server” in its folder (or any static file server) and open " +
         "http://127.0.0.1:8000/ instead.");
    input.disabled = true;
    return null;
  }
  try {
    const started = new Worker("warp_worker.js");
    started.onmessage = onWorkerMessage;
    started.onerror = (event) => fail(`The warp could not start: ${event.message || "the worker failed"}.`);
    return started;
  } catch (e) {
    fail(`The warp could not start: ${e && e.message ? e.message : e}.`);
    input.disabled = true;
    return null;
  }
}

const worker = startWorker();

input.addEventListener("change", () => {
  start(input.files[0]);
  input.value = ""; // the same file picked again starts again
});

// Drops anywhere on the page count; the zone shows where they are welcome.
for (const name of ["dragenter", "dragover"]) {
  document.addEventListener(name, (event) => {
    event.preventDefault();
    dropZone.classList.add("over");
  });
}
for (const name of ["dragleave", "dragend"]) {
  document.addEventListener(name, () => dropZone.classList.remove("over"));
}
document.addEventListener("drop", (event) => {
  event.preventDefault();
  dropZone.classList.remove("over");
  start(event.dataTransfer && event.dataTransfer.files[0]);
});
