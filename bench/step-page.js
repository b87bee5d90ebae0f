// Steps through every step of a page of the drawer, by the → key, in
// headless Chromium, and says how long a step took on average.
//   node bench/step-page.js PAGE CHROMIUM
"use strict";
const path = require("path");
const {startBrowser} = require("../tests/browser");

const [pageFile, browserPath] = process.argv.slice(2);
(async () => {
  const {browser, close} = await startBrowser(browserPath);
  let opened, count, took, label;
  try {
    const page = await browser.newPage();
    const opening = Date.now();
    await page.goto("file://" + path.resolve(pageFile), {waitUntil: "load"});
    opened = Date.now() - opening;
    count = await page.evaluate(() => JSON.parse(document.getElementById("data").textContent).steps.length);
    const start = Date.now();
    for (let step = 1; step < count; step++) await page.keyboard.press("ArrowRight");
    label = await page.evaluate(() => document.getElementById("step-label").textContent);
    took = Date.now() - start;
  } finally {
    await close();
  }
  console.log("Opened in " + opened + " ms; stepped through its " + count + " steps in " + took + " ms, " +
              (took / Math.max(count - 1, 1)).toFixed(2) + " ms a step, to '" + label + "'.");
})().catch((error) => { console.log("could not step through the page: " + String(error.message || error).split("\n")[0]); process.exit(1); });
