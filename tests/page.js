// Opens the page of the program's run in a real browser, from disk, with the
// network off, and steps through it by its keys as a learner does: value's
// box must read 3450, then 10, then 99312, the words under the heading saying
// that 10 went into value; valuePtr's arrow must end inside
// value's box; a step back must show 10 again; the output must grow line by
// line. Says in one line what is wrong, first, and exits 1.
//   node tests/page.js PAGE [CHROMIUM]
// Needs puppeteer-core (from npm; it downloads no browser).
"use strict";
const fs = require("fs");
const path = require("path");
const {startBrowser} = require("./browser");

const [page_file, browser_path] = process.argv.slice(2);

// What the page got wrong, thrown so that the browser is closed first.
class Wrong extends Error {}
function fail(reason) {
  throw new Wrong(reason);
}

(async () => {
  const {browser, close} = await startBrowser(browser_path, ["--disable-quic"]);
  try {
    const page = await browser.newPage();
    await page.setOfflineMode(true);
    const fetched = [];
    page.on("request", (request) => {
      if (!request.url().startsWith("file:")) fetched.push(request.url());
    });
    await page.goto("file://" + path.resolve(page_file), {waitUntil: "load"});
    const state = () => page.evaluate(() => {
      const value = [...document.querySelectorAll("[data-names]")].find((box) => box.dataset.names.split(", ").includes("value"));
      const pointer = [...document.querySelectorAll("#arrows path.arrow")].find((arrow) => arrow.dataset.from === "valuePtr");
      const drawn = value && value.getBoundingClientRect();
      const frame = document.getElementById("memory").getBoundingClientRect();
      let inside = null;
      if (pointer && drawn) {
        const [x, y] = pointer.dataset.end.split(",").map(Number);
        inside = x + frame.left >= drawn.left && x + frame.left <= drawn.right &&
                 y + frame.top >= drawn.top && y + frame.top <= drawn.bottom;
      }
      const pointerBox = [...document.querySelectorAll("[data-names]")].find((box) => box.dataset.names === "valuePtr");
      return {label: document.getElementById("step-label").textContent,
              value: value ? value.firstChild.textContent : null,
              pointer: pointerBox ? pointerBox.firstChild.textContent : null,
              inside,
              said: document.getElementById("said").textContent,
              output: document.getElementById("output").textContent};
    });
    const seen = [];
    let last = await state();
    const count = Number(last.label.split(" of ")[1]);
    if (!count) fail("the page shows no steps: '" + last.label + "'");
    let outputLines = 0;
    let tenAt = -1, ninetyAt = -1;
    for (let step = 0; step < count; step++) {
      if (step > 0) {
        await page.keyboard.press("ArrowRight");
        last = await state();
      }
      if (last.label !== "step " + (step + 1) + " of " + count) fail("after " + step + " presses of →, the page shows '" + last.label + "'");
      if (last.value !== null && seen[seen.length - 1] !== last.value) seen.push(last.value);
      if (last.value === "10" && tenAt < 0) {
        tenAt = step;
        // The words under the heading say what changed, however the
        // program stored it (through valuePtr, by the name, in a call).
        const what = last.said.split(", through ")[0];
        if (!/\bvalue\b/.test(what) || !/\b10\b/.test(what))
          fail("at the step where value's box first reads 10, the words under the heading say '" + last.said +
               "', not that 10 went into value");
      }
      if (last.value === "99312" && ninetyAt < 0) ninetyAt = step;
      if (last.pointer === "●" && last.inside !== true) fail("at step " + (step + 1) + ", valuePtr's arrow does not end inside value's box");
      const lines = last.output.split("\n").filter((line) => line).length;
      if (lines < outputLines || lines > outputLines + 1) fail("at step " + (step + 1) + ", the output went from " + outputLines + " lines to " + lines);
      outputLines = lines;
    }
    if (seen.join(" ") !== "3450 10 99312") fail("stepping forward, value's box read " + (seen.join(" ") || "nothing") + ", not 3450, then 10, then 99312");
    if (outputLines !== 8) fail("at the last step, the output pane holds " + outputLines + " lines, not 8");
    await page.keyboard.press("Home");
    for (let step = 0; step < ninetyAt; step++) await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowLeft");
    last = await state();
    if (last.value !== "10") fail("a step back from the first step that shows 99312, value's box reads " + last.value + ", not 10");
    await page.keyboard.press("End");
    last = await state();
    if (last.label !== "step " + count + " of " + count) fail("End shows '" + last.label + "', not the last step");
    if (fetched.length) fail("the page asked the network for " + fetched[0]);
  } finally {
    await close();
  }
})().catch((error) => {
  console.log(error instanceof Wrong ? error.message
    : "the browser could not open the page: " + String(error.message || error).split("\n")[0]);
  process.exit(1);
});
