// Steps through every step of a page of the drawer, by the → key, in
// headless Chromium, and says how long a step took on average.
//   node bench/step-page.js PAGE CHROMIUM
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const puppeteer = require("puppeteer-core");

// Chromium keeps sockets in TMPDIR and in its profile folder, and a
// socket's path may be no longer than 107 bytes: under a long TMPDIR, both
// go in /tmp.
const shortTemp = os.tmpdir().length > 60 && fs.existsSync("/tmp") ? "/tmp" : os.tmpdir();
function profileDir() {
  return fs.mkdtempSync(path.join(shortTemp, "chromium-"));
}
const [pageFile, browserPath] = process.argv.slice(2);
(async () => {
  const args = ["--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const profile = profileDir();
  const browser = await puppeteer.launch({executablePath: browserPath, args, userDataDir: profile,
                                          env: {...process.env, TMPDIR: shortTemp}});
  const page = await browser.newPage();
  const opening = Date.now();
  await page.goto("file://" + path.resolve(pageFile), {waitUntil: "load"});
  const opened = Date.now() - opening;
  const count = await page.evaluate(() => JSON.parse(document.getElementById("data").textContent).steps.length);
  const start = Date.now();
  for (let step = 1; step < count; step++) await page.keyboard.press("ArrowRight");
  const label = await page.evaluate(() => document.getElementById("step-label").textContent);
  const took = Date.now() - start;
  await browser.close();
  fs.rmSync(profile, {recursive: true, force: true});
  console.log("Opened in " + opened + " ms; stepped through its " + count + " steps in " + took + " ms, " +
              (took / Math.max(count - 1, 1)).toFixed(2) + " ms a step, to '" + label + "'.");
})().catch((error) => { console.log("could not step through the page: " + String(error.message || error).split("\n")[0]); process.exit(1); });
