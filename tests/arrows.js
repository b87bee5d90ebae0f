// Opens a page of a run in a real browser and, at every step, checks the
// arrows as a learner sees them: every pointer drawn as ● has an arrow, each
// arrow ends inside the box or cell it points at, no arrow runs across a
// box, a cell or the words beside one, or is cut off at the pane's edge, the
// rows stand evenly apart, no box is wider than what it shows, every box's
// words are in view without scrolling the pane sideways, the page fits the
// window's width, and a pointer whose arrow goes elsewhere than a step
// before is marked as changed, as a value that changed is. Where the
// source stands above the memory, stepping leaves the window where it was. Stepping back through the steps must show
// each step as stepping forward did, box for box and arrow for arrow. Then
// the same in a window too short for the page, where what is out of view is
// left unpainted until it comes into view: there, too, the boxes must stand
// where they would with all of the page laid out, before the page is
// scrolled to its end and after. Says in one line what is wrong, first, and
// exits 1.
//   node tests/arrows.js PAGE [CHROMIUM] [WIDTH]
// Needs puppeteer-core (from npm; it downloads no browser).
"use strict";
const path = require("path");
const {startBrowser} = require("./browser");
const [pageFile, browserPath, width] = process.argv.slice(2);

// What is wrong with the arrows of the step shown, or null.
function check() {
  const heading = document.getElementById("heading").textContent;
  const inside = (r, x, y) => x >= r.left - 0.5 && x <= r.right + 0.5 && y >= r.top - 0.5 && y <= r.bottom + 0.5;
  const memory = document.getElementById("memory").getBoundingClientRect();
  const pointers = [...document.querySelectorAll("#areas .value, #areas .cell")]
    .filter((e) => e.firstChild && e.firstChild.textContent === "●");
  const arrows = [...document.querySelectorAll("#arrows path.arrow")];
  if (arrows.length !== pointers.length)
    return "after " + heading + ", " + pointers.length + " pointers are drawn as ● but " + arrows.length + " arrows";
  const solid = [...document.querySelectorAll("#areas .value, #areas .cell, #areas .names, #areas .about")];
  const pane = document.getElementById("memory");
  for (const arrow of arrows) {
    // The pane clips what goes beyond its scrolling area.
    const box = arrow.getBBox();
    if (box.x < -1 || box.y < -1 || box.x + box.width > pane.scrollWidth + 1 || box.y + box.height > pane.scrollHeight + 1)
      return "after " + heading + ", the arrow from " + arrow.dataset.from + " is cut off at the memory pane's edge: it reaches " +
        (box.x + box.width).toFixed(0) + "," + (box.y + box.height).toFixed(0) + " in a pane of " + pane.scrollWidth + " by " +
        pane.scrollHeight + " pixels";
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
  // Rows stand evenly apart, as in one grid: a box below a box as far as any
  // other, and so with an area's label.
  const rows = [...document.querySelectorAll("#areas .label, #areas .box")].map((row) => {
    const parts = row.classList.contains("label") ? [row] : [...row.children];
    const rects = parts.map((e) => e.getBoundingClientRect());
    return {label: row.classList.contains("label"), top: Math.min(...rects.map((r) => r.top)),
            bottom: Math.max(...rects.map((r) => r.bottom)), name: row.textContent.slice(0, 40)};
  });
  const gaps = new Map();
  for (let i = 1; i < rows.length; i++) {
    const kind = (rows[i - 1].label ? "label" : "box") + " to " + (rows[i].label ? "label" : "box");
    const gap = rows[i].top - rows[i - 1].bottom;
    if (!gaps.has(kind)) gaps.set(kind, gap);
    else if (Math.abs(gaps.get(kind) - gap) > 0.5)
      return "after " + heading + ", " + rows[i].name + " stands " + gap.toFixed(1) + " px below what is above it, not " +
        gaps.get(kind).toFixed(1) + " px as the others do";
  }
  // A box is as wide as its text on one line, or its index's, or its least
  // width, with its padding and borders: never wider.
  for (const drawn of document.querySelectorAll("#areas .value, #areas .cell")) {
    const style = getComputedStyle(drawn);
    const texts = [...drawn.childNodes].map((node) => {
      const range = document.createRange();
      range.selectNodeContents(node);
      return range.getBoundingClientRect().width;
    });
    const need = Math.max(parseFloat(style.minWidth) || 0, ...texts) + parseFloat(style.paddingLeft) +
      parseFloat(style.paddingRight) + parseFloat(style.borderLeftWidth) + parseFloat(style.borderRightWidth);
    if (drawn.getBoundingClientRect().width > need + 1)
      return "after " + heading + ", the box of " + (drawn.dataset.names || drawn.textContent.slice(0, 40)) + " is " +
        drawn.getBoundingClientRect().width.toFixed(0) + " px wide where what it shows needs " + need.toFixed(0);
  }
  if (pane.scrollWidth > pane.clientWidth + 1) {
    const hidden = solid.find((e) => e.getBoundingClientRect().right > memory.left + pane.clientWidth + 1);
    return "after " + heading + ", the memory pane must be scrolled sideways to show " +
      (hidden ? (hidden.dataset.names || hidden.textContent.slice(0, 40)) : "all of it") + ": it is " + pane.clientWidth +
      " pixels wide, what it holds " + pane.scrollWidth;
  }
  if (document.documentElement.scrollWidth > window.innerWidth + 1)
    return "after " + heading + ", the page is wider than the window: " +
      document.documentElement.scrollWidth + " pixels in " + window.innerWidth;
  return null;
}

// Where each pointer drawn ● points, by its id, from its arrow; and, given
// where each pointed a step before, the first whose arrow now goes
// elsewhere but which is not marked as changed.
function reaimed(before) {
  const heading = document.getElementById("heading").textContent;
  const now = {};
  for (const arrow of document.querySelectorAll("#arrows path.arrow")) now[arrow.dataset.source] = arrow.dataset.to;
  for (const [source, to] of Object.entries(now)) {
    if (!before || before[source] === undefined || before[source] === to) continue;
    const drawn = document.querySelector('#areas [data-id="' + CSS.escape(source) + '"]');
    if (drawn && !drawn.classList.contains("changed"))
      return {now, failure: "after " + heading + ", " + (drawn.dataset.names || "a pointer") +
        " points elsewhere than a step before, but is not marked as changed"};
  }
  return {now, failure: null};
}

// What the step shown shows: each box, cell, name and word, with where it
// stands in the memory pane and whether it is marked as changed, and each
// arrow.
function shown() {
  const memory = document.getElementById("memory").getBoundingClientRect();
  const where = (e) => {
    const r = e.getBoundingClientRect();
    return [r.left - memory.left, r.top - memory.top, r.width, r.height].map((v) => v.toFixed(2)).join(",");
  };
  const boxes = [...document.querySelectorAll("#areas .label, #areas .names, #areas .value, #areas .cell, #areas .about")]
    .map((e) => e.className + " " + JSON.stringify(e.textContent) + " " + where(e));
  const arrows = [...document.querySelectorAll("#arrows path.arrow")]
    .map((a) => [a.getAttribute("d"), a.dataset.from, a.dataset.source, a.dataset.to, a.dataset.end].join(" "));
  return {heading: document.getElementById("heading").textContent, boxes, arrows};
}

// What the step shown shows, and how it would be laid out with nothing left
// unpainted out of view and no height kept from before.
function shownWhole(shownSource) {
  const shown = new Function("return " + shownSource)();
  const before = shown();
  const style = document.createElement("style");
  style.textContent = "#areas * { content-visibility: visible !important; height: auto !important; }";
  document.head.append(style);
  const whole = shown();
  style.remove();
  return [before, whole];
}

// The first thing two accounts of a step tell otherwise, or null.
function differ(one, other, how) {
  for (const kind of ["boxes", "arrows"]) {
    const a = one[kind], b = other[kind];
    for (let i = 0; i < Math.max(a.length, b.length); i++)
      if (a[i] !== b[i]) return "after " + one.heading + ", " + how + " shows " + (b[i] || "nothing") +
        " where it showed " + (a[i] || "nothing");
  }
  return null;
}

(async () => {
  const {browser, close} = await startBrowser(browserPath);
  let failure = null;
  try {
    const page = await browser.newPage();
    await page.setOfflineMode(true);
    const open = async (height) => {
      await page.setViewport({width: Number(width || 1280), height});
      await page.goto("file://" + path.resolve(pageFile), {waitUntil: "load"});
      return page.evaluate(() => Number(document.getElementById("slider").max) + 1);
    };
    // A frame, for the page to find what is in view.
    const settle = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 50))));

    let steps = await open(900);
    const forward = [];
    let aimed = null;
    for (let at = 0; at < steps && !failure; at++) {
      failure = await page.evaluate(check);
      if (!failure) ({now: aimed, failure} = await page.evaluate(reaimed, aimed));
      forward.push(await page.evaluate(shown));
      if (at < steps - 1) await page.keyboard.press("ArrowRight");
    }
    for (let at = steps - 2; at >= 0 && !failure; at--) {
      await page.keyboard.press("ArrowLeft");
      failure = differ(forward[at], await page.evaluate(shown), "stepping back");
    }

    // Where the source stands above the memory, a step leaves the window
    // where the learner scrolled it, down to the memory: from the last
    // step, the tallest, back.
    if (!failure) {
      await page.keyboard.press("End");
      const from = await page.evaluate(() => {
        const memory = document.getElementById("memory").getBoundingClientRect();
        if (document.getElementById("source").getBoundingClientRect().bottom > memory.top) return null;
        window.scrollTo(0, memory.top + window.scrollY);
        return [window.scrollY, document.documentElement.scrollHeight - window.innerHeight];
      });
      // Where the last step's page is too short to scroll down to the
      // memory, the window stands at its bottom, and may stay there.
      let lowest = from === null ? Infinity : from[1];
      for (let at = 1; at < steps && from !== null && !failure; at++) {
        await page.keyboard.press("ArrowLeft");
        await settle();
        // The window may stand higher only where the page has grown shorter
        // than it stood; the browser keeps the memory in place as the
        // heading's lines change.
        ({lowest, failure} = await page.evaluate((from, lowest) => {
          const top = document.getElementById("memory").getBoundingClientRect().top;
          lowest = Math.min(lowest, document.documentElement.scrollHeight - window.innerHeight);
          if (top <= 1 || window.scrollY >= lowest - 1) return {lowest, failure: null};
          return {lowest, failure: "after " + document.getElementById("heading").textContent + ", the step scrolled the window up from " +
            from.toFixed(0) + " px to " + window.scrollY.toFixed(0) + ", away from the memory the learner was reading"};
        }, from[0], lowest));
      }
    }

    steps = failure ? 0 : await open(300);
    for (let at = 0; at < steps && !failure; at++) {
      await settle();
      failure = await page.evaluate(check);
      if (!failure) failure = differ(...await page.evaluate(shownWhole, shown.toString()), "laying out the whole page");
      if (at < steps - 1) await page.keyboard.press("ArrowRight");
    }
    if (steps && !failure) {
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      await settle();
      failure = await page.evaluate(check);
      if (!failure) failure = differ(...await page.evaluate(shownWhole, shown.toString()), "laying out the whole page");
      if (failure) failure += ", once the page is scrolled to its end";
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
