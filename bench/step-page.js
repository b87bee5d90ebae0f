// Steps through every step of a page of the drawer, by the → key, in
// headless Chromium, and says how long a step took on average, and, as the
// first steps that draw a big heap cost more than those after, the median
// step and the slowest.
//   node bench/step-page.js PAGE CHROMIUM
"use strict";
const path = require("path");
const {startBrowser} = require("../tests/browser");

const [pageFile, browserPath] = process.argv.slice(2);
(async () => {
  const {browser, close} = await startBrowser(browserPath);
  let opened, count, label;
  const took = [];
  try {
    const page = await browser.newPage();
    const opening = Date.now();
    await page.goto("file://" + path.resolve(pageFile), {waitUntil: "load"});
    opened = Date.now() - opening;
    count = await page.evaluate(() => JSON.parse(document.getElementById("data").textContent).steps.length);
    for (let step = 1; step < count; step++) {
      const start = Date.now();
      await page.keyboard.press("ArrowRight");
      took.push(Date.now() - start);
    }
    label = await page.evaluate(() => document.getElementById("step-label").textContent);
  } finally {
    await close();
  }
  const total = took.reduce((sum, ms) => sum + ms, 0);
  const sorted = [...took].sort((a, b) => a - b);
  const median = sorted.length ? sorted[Math.floor((sorted.length - 1) / 2)] : 0;
  const slowest = took.length ? took.indexOf(sorted[sorted.length - 1]) : -1;
  console.log("Opened in " + opened + " ms; stepped through its " + count + " steps in " + total + " ms, " +
              (total / Math.max(count - 1, 1)).toFixed(2) + " ms a step, to '" + label + "'; the median step " +
              median + " ms, the slowest " + (slowest < 0 ? 0 : took[slowest]) + " ms, to step " + (slowest + 2) + ".");
})().catch((error) => { console.log("could not step through the page: " + String(error.message || error).split("\n")[0]); process.exit(1); });
