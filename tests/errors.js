// Opens the page of a run under memcheck, steps to the drawing headed by a
// statement, and prints what the page says under its heading and the names
// of the boxes it marks as touched by the error, on one line each.
//   node tests/errors.js PAGE STATEMENT [CHROMIUM]
"use strict";
const path = require("path");
const {startBrowser} = require("./browser");
const [pageFile, statement, browserPath] = process.argv.slice(2);

(async () => {
  const {browser, close} = await startBrowser(browserPath);
  let failure = null;
  try {
    const page = await browser.newPage();
    await page.goto("file://" + path.resolve(pageFile), {waitUntil: "load"});
    const steps = await page.evaluate(() => Number(document.getElementById("slider").max) + 1);
    let seen = null;
    for (let at = 0; at < steps && !seen; at++) {
      seen = await page.evaluate((statement) => {
        if (document.getElementById("heading").textContent !== statement) return null;
        const marked = new Set();
        for (const part of document.querySelectorAll("#areas .erred")) marked.add(part.closest(".box").querySelector(".names").textContent);
        return {errors: document.getElementById("errors").textContent, marked: [...marked].join(", ")};
      }, statement);
      if (!seen) await page.keyboard.press("ArrowRight");
    }
    if (!seen) failure = "no step of the page is headed " + statement;
    else console.log(seen.errors + "\n" + seen.marked);
  } finally {
    await close();
  }
  if (failure) {
    console.log(failure);
    process.exit(1);
  }
})().catch((error) => {
  console.log("the browser could not be driven: " + error.message.split("\n")[0]);
  process.exit(1);
});
