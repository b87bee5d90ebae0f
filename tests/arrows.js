// Opens a page of a run in a real browser and, at every step, checks the
// arrows as a learner sees them: every pointer drawn as ● has an arrow, each
// arrow ends inside the box or cell it points at, no arrow runs across a
// box, a cell or the words beside one, and the page fits the window's width.
// Says in one line what is wrong, first, and exits 1.
//   node tests/arrows.js PAGE [CHROMIUM] [WIDTH]
// Needs puppeteer-core (from npm; it downloads no browser).
"use strict";
const fs = require("fs");
const path = require("path");
const {startBrowser} = require("./browser");
const [pageFile, browserPath, width] = process.argv.slice(2);

(async () => {
  const {browser, close} = await startBrowser(browserPath);
  let failure = null;
  try {
    const page = await browser.newPage();
    await page.setViewport({width: Number(width || 1280), height: 900});
    await page.setOfflineMode(true);
    await page.goto("file://" + path.resolve(pageFile), {waitUntil: "load"});
    const steps = await page.evaluate(() => Number(document.getElementById("slider").max) + 1);
    for (let at = 0; at < steps && !failure; at++) {
      failure = await page.evaluate(() => {
        const heading = document.getElementById("heading").textContent;
        const inside = (r, x, y) => x >= r.left - 0.5 && x <= r.right + 0.5 && y >= r.top - 0.5 && y <= r.bottom + 0.5;
        const memory = document.getElementById("memory").getBoundingClientRect();
        const pointers = [...document.querySelectorAll("#areas .value, #areas .cell")]
          .filter((e) => e.firstChild && e.firstChild.textContent === "●");
        const arrows = [...document.querySelectorAll("#arrows path.arrow")];
        if (arrows.length !== pointers.length)
          return "after " + heading + ", " + pointers.length + " pointers are drawn as ● but " + arrows.length + " arrows";
        const solid = [...document.querySelectorAll("#areas .value, #areas .cell, #areas .names, #areas .about")];
        for (const arrow of arrows) {
          const target = document.querySelector('#areas [data-id="' + CSS.escape(arrow.dataset.to) + '"]');
          const [ex, ey] = arrow.dataset.end.split(",").map(Number);
          if (!target || !inside(target.getBoundingClientRect(), ex + memory.left, ey + memory.top))
            return "after " + heading + ", the arrow from " + arrow.dataset.from + " does not end inside what it points at";
          const from = pointers.find((p) => p.dataset.id === arrow.dataset.source);
          const length = arrow.getTotalLength();
          for (let along = 0; along <= length; along += 3) {
            const point = arrow.getPointAtLength(along);
            const x = point.x + memory.left, y = point.y + memory.top;
            const crossed = solid.find((e) => e !== target && !target.contains(e) && e !== from &&
                                               !(from && from.contains(e)) && inside(e.getBoundingClientRect(), x, y));
            if (crossed)
              return "after " + heading + ", the arrow from " + arrow.dataset.from + " runs across " +
                (crossed.dataset.names || crossed.textContent.slice(0, 40));
          }
        }
        if (document.documentElement.scrollWidth > window.innerWidth + 1)
          return "after " + heading + ", the page is wider than the window: " +
            document.documentElement.scrollWidth + " pixels in " + window.innerWidth;
        return null;
      });
      await page.keyboard.press("ArrowRight");
    }
  } finally {
    await close();
  }
  if (failure) {
    console.log(failure);
    process.exit(1);
  }
})().catch((error) => {
  console.log("the browser could not be driven: " + String(error.message || error).split("\n")[0]);
  process.exit(1);
});
