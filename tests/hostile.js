// Opens the page of a run whose program is named DATA and prints markup,
// and checks, at the last step, that nothing of it ran or became part of the
// page: the title is the drawer's, no element came from the output, and the
// output pane shows the printed text as it was printed.
// Says in one line what is wrong and exits 1.
//   node tests/hostile.js PAGE PRINTED-LINE [CHROMIUM]
"use strict";
const fs = require("fs");
const path = require("path");
const {startBrowser} = require("./browser");
const [pageFile, printed, browserPath] = process.argv.slice(2);

(async () => {
  const {browser, close} = await startBrowser(browserPath);
  let failure = null;
  try {
    const page = await browser.newPage();
    await page.setOfflineMode(true);
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto("file://" + path.resolve(pageFile), {waitUntil: "load"});
    await page.keyboard.press("End");
    const seen = await page.evaluate(() => ({
      title: document.title,
      images: document.querySelectorAll("img").length,
      steps: document.getElementById("step-label").textContent,
      output: document.getElementById("output").textContent,
    }));
    if (errors.length) failure = "the page's script failed: " + errors[0];
    else if (seen.title !== "Memory of DATA") failure = "the page's title is '" + seen.title + "', not 'Memory of DATA'";
    else if (seen.images) failure = "the page holds " + seen.images + " image(s) made from the program's output";
    else if (!/^step \d+ of \d+$/.test(seen.steps) || seen.steps.startsWith("step 0")) failure = "the page shows no steps: '" + seen.steps + "'";
    else if (!seen.output.includes(printed)) failure = "the output pane does not show the printed line as printed: " + JSON.stringify(seen.output.slice(0, 120));
  } finally {
    await close();
  }
  if (failure) {
    console.log(failure);
    process.exit(1);
  }
})().catch((error) => {
  console.log("the browser could not open the page: " + String(error.message || error).split("\n")[0]);
  process.exit(1);
});
