// Makes the README's picture of the page: opens the page of a run in
// headless Chromium, steps to the drawing after the statement given, and
// saves a PNG that records, in a text chunk, what it was made from, so that
// tests/readme can tell when it is out of date.
//   node tests/screenshot.js PAGE CHROMIUM STATEMENT OUT.png MADE-FROM
"use strict";
const fs = require("fs");
const path = require("path");
const zlib = require("zlib");
const {startBrowser} = require("./browser");

const [pageFile, browserPath, statement, out, madeFrom] = process.argv.slice(2);

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(body));
  return Buffer.concat([length, body, crc]);
}

(async () => {
  const {browser, close} = await startBrowser(browserPath, ["--hide-scrollbars"]);
  try {
    const page = await browser.newPage();
    await page.setOfflineMode(true);
    await page.setViewport({width: 1000, height: 560});
    await page.goto("file://" + path.resolve(pageFile), {waitUntil: "load"});
    const count = await page.evaluate(() => JSON.parse(document.getElementById("data").textContent).steps.length);
    for (let step = 0; step < count; step++) {
      if (await page.evaluate(() => document.getElementById("heading").textContent) === statement) break;
      await page.keyboard.press("ArrowRight");
    }
    const png = await page.screenshot();
    // A text chunk goes before the image's last chunk, IEND, the last 12 bytes.
    const text = chunk("tEXt", Buffer.from("made-from\0" + madeFrom, "latin1"));
    fs.writeFileSync(out, Buffer.concat([png.subarray(0, png.length - 12), text, png.subarray(png.length - 12)]));
  } finally {
    await close();
  }
})().catch((error) => { console.log("could not make the picture: " + String(error.message || error).split("\n")[0]); process.exit(1); });
