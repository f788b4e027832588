// The page: takes a picture from the file input or a drop, has the worker
// warp it, shows before and after and offers the result as a BMP.
// document.body.dataset.state: "loading", "ready", "working", then "done" or
// "error" for each picture.
"use strict";

const worker = new Worker("warp_worker.js");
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
for (const img of [before, after]) {
  img.addEventListener("error", () => {
    if (!img.getAttribute("src")) return;
    img.nextElementSibling.textContent = `${captions.get(img)}: the browser cannot show this picture` +
      (img === after ? "; the download holds it" : "");
  });
}

function warpedName(name) {
  const base = name.replace(/\.[^.]*$/, "") || "picture";
  return `${base}-warped.bmp`;
}

function start(file) {
  if (!file) return;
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

worker.onmessage = ({ data }) => {
  if (data.kind === "ready") {
    document.getElementById("version").textContent = `Library ${data.version}.`;
    if (document.body.dataset.state === "loading") setState("ready");
    return;
  }
  if (data.job !== job) return; // a picture since replaced by another
  if (data.kind === "progress") {
    message.textContent = `${stageText[data.stage] || data.stage}…`;
    if (data.fraction === null) progress.removeAttribute("value");
    else progress.value = data.fraction;
    return;
  }
  progress.hidden = true;
  if (data.kind === "done") {
    const url = URL.createObjectURL(new Blob([data.bmp], { type: "image/bmp" }));
    urls.push(url);
    showImage(after, url);
    after.alt = "warped";
    download.href = url;
    download.download = warpedName(jobName);
    download.hidden = false;
    message.textContent = `Warped, ${data.width} × ${data.height}.`;
    setState("done");
  } else {
    message.textContent = data.message;
    setState("error");
  }
};

worker.onerror = (event) => {
  progress.hidden = true;
  message.textContent = `The warp could not start: ${event.message || "the worker failed"}.`;
  setState("error");
};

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
