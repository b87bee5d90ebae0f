// Starts the headless Chromium that the page's tests drive, through
// puppeteer-core (from npm; it downloads no browser), with a profile of its
// own, which close() removes with the browser.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const puppeteer = require("puppeteer-core");

// Chromium keeps sockets in TMPDIR and in its profile folder, and a
// socket's path may be no longer than 107 bytes: under a long TMPDIR, both
// go in /tmp.
const shortTemp = os.tmpdir().length > 60 && fs.existsSync("/tmp") ? "/tmp" : os.tmpdir();

async function startBrowser(executablePath, extraArgs = []) {
  const args = ["--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", ...extraArgs];
  // Chromium will not start as root without it; a learner is not root.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const profile = fs.mkdtempSync(path.join(shortTemp, "chromium-"));
  const removeProfile = () => fs.rmSync(profile, {recursive: true, force: true});
  let browser;
  try {
    browser = await puppeteer.launch({executablePath: executablePath || "chromium", args, userDataDir: profile,
                                      env: {...process.env, TMPDIR: shortTemp}});
  } catch (error) {
    removeProfile();
    throw error;
  }
  const close = async () => {
    try {
      await browser.close();
    } finally {
      removeProfile();
    }
  };
  return {browser, close};
}

module.exports = {startBrowser};
