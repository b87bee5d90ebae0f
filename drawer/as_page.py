"""Draws a whole run as one page: every step's memory, the source with the
line just run marked, and the program's output so far, to step through
forwards and backwards in a browser. The page is one file that needs nothing
else: no network, no server, nothing fetched."""
import html
import json
import re

from . import boxes
from .memory import leaves

# What marks a page as the drawer's, which a later run may write over.
MARK = '<meta name="generator" content="draw-memory">'


def key(cell):
    return "%x/%d/%s" % (cell.address, cell.size, cell.type)


def box_of(names, cell, aims, notes=(), tops=(), named=None):
    """A box of the page: its names, what is said of it, and its cells;
    tops, the ids of every box of the step, for where arrows end; named,
    the references bound to a cell within it, by the cell's id."""
    box = {"id": key(cell), "names": names, "about": "; ".join([boxes.about(cell, aims)] + list(notes))}
    if cell.cells:
        box["cells"] = []
        for path, inner in leaves(cell, ""):
            if inner.cells:
                continue
            entry = {"id": key(inner), "label": boxes.label(path, inner, named or {}), "text": text_of(inner, aims)}
            if inner.pointer and id(inner) in aims and aims[id(inner)].cell is not None:
                entry["to"] = key(boxes.arrow_end(aims[id(inner)].cell, tops))
            box["cells"].append(entry)
        if cell.more:
            box["cells"].append({"id": key(cell) + "/more", "label": "+%d" % cell.more, "text": "…"})
    else:
        box["text"] = text_of(cell, aims)
        if cell.pointer and id(cell) in aims and aims[id(cell)].cell is not None:
            box["to"] = key(boxes.arrow_end(aims[id(cell)].cell, tops))
    return box


def text_of(cell, aims):
    if cell.pointer and cell.text != "?":
        aim = aims.get(id(cell))
        if aim is not None and aim.cell is not None:
            return "●"
        return "nullptr" if cell.target == 0 else "0x%x" % cell.target
    return cell.text


def view(step, aims, statics, literals, printed, notes=()):
    """One step of the page, as plain data; printed, how many pieces of the
    program's output had been written by then."""
    named = {}
    sections = boxes.areas(step, statics, literals, named)
    tops = set(id(cell) for _, entries in sections for _, cell, _ in entries)
    areas = [{"label": label, "boxes": [box_of(", ".join(names), cell, aims, said, tops, named)
                                        for names, cell, said in entries]}
             for label, entries in sections]
    if step.erred:
        # The blocks a memory error of this step touched, marked.
        for area, (label, entries) in zip(areas, sections):
            for box, (_, cell, _) in zip(area["boxes"], entries):
                if label == "heap" and cell.address in step.erred:
                    box["erred"] = True
    shown = {"heading": step.heading, "said": "; ".join(step.said), "line": step.line, "areas": areas,
             "printed": printed, "notes": list(notes)}
    if step.errors:
        shown["errors"] = list(step.errors)
    return shown


def page(title, source, steps, printed):
    """The page of a run: its title, the program's source as a list of lines,
    the steps, each as view() makes it, and the program's output, in the
    pieces that the steps count."""
    data = json.dumps({"source": source, "steps": steps, "printed": printed}, ensure_ascii=True, separators=(",", ":"))
    # Nothing the program holds or prints may end the element the data is
    # in, or open a comment there: within JSON's strings these are escapes.
    for character in "<>&":
        data = data.replace(character, "\\u%04x" % ord(character))
    title = html.escape(title)
    return HEAD + title + BETWEEN + title + BEFORE + data + AFTER


PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="generator" content="draw-memory">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Memory of TITLE</title>
<style>
body { font: 14px/1.4 system-ui, sans-serif; margin: 0; color: #222; background: #fafafa; }
header { padding: 8px 12px; background: #eee; border-bottom: 1px solid #ccc; display: flex; gap: 8px; align-items: center; flex-wrap: wrap; }
header h1 { font-size: 16px; margin: 0 12px 0 0; }
#step-label { min-width: 9em; }
#slider { flex: 1; min-width: 10em; }
main { display: grid; grid-template-columns: minmax(18em, 1fr) minmax(0, 1.6fr); gap: 12px; padding: 12px; }
pre { margin: 0; font: 13px/1.35 ui-monospace, monospace; }
#source { background: #fff; border: 1px solid #ccc; padding: 6px 0; overflow: auto; max-height: 70vh; }
#source .line { display: block; padding: 0 8px; white-space: pre; }
#source .line.ran { background: #ffe98a; }
#source .number { color: #888; display: inline-block; width: 3em; text-align: right; margin-right: 1em; }
/* Beside the source, the memory would have too little room on a narrow
   screen: there it stands below a shorter source. */
@media (max-width: 899px) {
  main { grid-template-columns: minmax(0, 1fr); }
  #source { max-height: 30vh; }
}
/* The heading's row has room for a line of words beside it. */
#top { display: flex; flex-wrap: wrap; align-items: baseline; column-gap: 12px; row-gap: 2px; margin-bottom: 4px; }
#heading { font: 600 14px ui-monospace, monospace; overflow-wrap: anywhere; }
#said { color: #1d5e1d; }
#said:empty { display: none; }
#errors { font: 13px ui-monospace, monospace; color: #a00; margin: 0 0 6px; white-space: pre-wrap; }
#errors:empty { display: none; }
#key { margin: 0 0 8px; color: #555; font-size: 12px; }
#key .sample { border: 1px solid #333; background: #fff; font-family: ui-monospace, monospace; padding: 0 4px; }
#key .sample.changed { background: #d4f7d4; }
/* A block that a memory error of this step touched (under memcheck). */
.erred { outline: 2px solid #c00; outline-offset: 1px; }
/* Below the last row, room for an arrow's turn into the gutter. */
#memory { position: relative; overflow-x: auto; padding-bottom: 14px; }
/* Names, boxes, a gutter where the arrows run, and the words: so that no
   arrow crosses a box or the words. The boxes are cut into chunks of a few
   dozen, each a grid of these four columns that is laid out and painted only
   when it changes or comes into view, as tall, out of view, as the script
   found it. The script gives every chunk, and every area's label, the widths
   that one grid of all the boxes would find, from each box's own, measured
   once: on a copy in the ruler, or, for many boxes at once, in their chunks
   with the columns of .measuring. Chunks and labels stand 14px apart, as the
   rows within a chunk do, and are as wide as their columns, since a chunk
   cuts off what goes beyond it. */
#areas { display: flow-root; --names: 0px; --boxes: 0px; }
.chunk, .area .label { width: max(100%, calc(var(--names) + var(--boxes) + var(--lanes, 16px) + 14em + 30px)); }
.chunk { display: grid; grid-template-columns: var(--names) var(--boxes) var(--lanes, 16px) minmax(14em, 1fr);
         column-gap: 10px; row-gap: 14px; align-items: center; align-content: start; margin-top: 14px;
         content-visibility: auto; }
.chunk.measuring { grid-template-columns: max-content max-content var(--lanes, 16px) minmax(14em, 1fr); }
.chunk.read { content-visibility: visible; }
.area, .box { display: contents; }
.area .label { display: flow-root; font-weight: 600; font-family: ui-monospace, monospace; margin-top: 18px; }
.area:first-child > .label { margin-top: 4px; }
#ruler { position: absolute; left: 0; top: 0; width: 0; height: 0; overflow: hidden; visibility: hidden; contain: strict; }
#ruler > div { display: grid; width: max-content; grid-template-columns: max-content max-content; }
#ruler .about { display: none; }
#ruler .names, .chunk.measuring .names { justify-self: start; }
.box .names { grid-column: 1; font-family: ui-monospace, monospace; min-width: 7em; text-align: right; overflow-wrap: anywhere; }
.box > .value, .box > .row { grid-column: 2; justify-self: start; }
.value, .cell { border: 1.5px solid #333; background: #fff; font-family: ui-monospace, monospace; min-width: 4em; padding: 4px 8px; text-align: center; overflow-wrap: anywhere; }
/* A row wider than its column wraps, its lines far enough apart for an
   arrow to turn between them; each line ends with a cell's right border. */
.row { display: flex; flex-wrap: wrap; row-gap: 14px; padding-right: 1.5px; }
.row .cell { min-width: 2.5em; margin-right: -1.5px; }
.cell .index { display: block; font-size: 11px; color: #666; border-top: 1px dotted #aaa; }
.changed { background: #d4f7d4; }
/* A block that a memory error of this step touched (under memcheck). */
.erred { outline: 2px solid #c00; outline-offset: 1px; }
.about { grid-column: 4; color: #555; font-size: 12px; overflow-wrap: anywhere; }
/* On a phone the words stand beneath their box, not beside it. */
@media (max-width: 599px) {
  .chunk, .area .label { width: max(100%, calc(var(--names) + var(--boxes) + var(--lanes, 16px) + 20px)); }
  .chunk { grid-template-columns: var(--names) var(--boxes) var(--lanes, 16px); }
  .chunk.measuring { grid-template-columns: max-content max-content var(--lanes, 16px); }
  .about { grid-column: 1 / span 2; }
}
/* Above the chunks, each of which is painted as a layer of its own: an
   arrow's head comes into its box. */
#arrows { position: absolute; left: 0; top: 0; z-index: 1; pointer-events: none; overflow: visible; }
#arrows path { fill: none; stroke: #1b5fbf; stroke-width: 1.5; }
#output { background: #111; color: #eee; padding: 6px 8px; min-height: 3em; max-height: 20vh; overflow: auto; }
h2 { font-size: 13px; margin: 10px 0 4px; }
#notes { white-space: pre-wrap; overflow-wrap: anywhere; }
</style>
</head>
<body>
<header>
<h1>Memory of TITLE</h1>
<button id="first" title="Home">« first</button>
<button id="back" title="←">◀ back</button>
<button id="forward" title="→">forward ▶</button>
<button id="last" title="End">last »</button>
<input id="slider" type="range" min="0" value="0" aria-label="step">
<span id="step-label"></span>
</header>
<main>
<section><h2>Source</h2><div id="source"></div></section>
<section>
<div id="top"><div id="heading"></div><div id="said"></div></div>
<div id="errors" class="error" role="alert"></div>
<p id="key">Marks: <span class="sample changed">10</span> changed by this step (a pointer, when it points elsewhere);
<span class="sample">●</span> a pointer, its arrow to what it points at; <span class="sample">?</span> not written yet<span id="key-erred" hidden>;
<span class="sample erred">block</span> a block a memory error of this step touched</span>.</p>
<div id="memory"><svg id="arrows"><defs><marker id="head" markerWidth="8" markerHeight="8" refX="7" refY="4" orient="auto"><path d="M0,0 L8,4 L0,8 z" fill="#1b5fbf"/></marker></defs></svg><div id="areas"></div><div id="ruler" aria-hidden="true"></div></div>
<h2>Output</h2><pre id="output"></pre>
<pre id="notes"></pre>
</section>
</main>
<script id="data" type="application/json">DATA</script>
<script>
"use strict";
const run = JSON.parse(document.getElementById("data").textContent);
const steps = run.steps;
if (steps.some((step) => step.errors)) document.getElementById("key-erred").hidden = false;
let at = 0;
const $ = (id) => document.getElementById(id);
const source = $("source");
run.source.forEach((text, i) => {
  const line = document.createElement("span");
  line.className = "line";
  line.dataset.line = i + 1;
  const number = document.createElement("span");
  number.className = "number";
  number.textContent = i + 1;
  line.append(number, text);
  source.append(line);
});
$("slider").max = Math.max(steps.length - 1, 0);

// What each box or cell shows: a pointer drawn ● shows where it points too,
// so that one aimed elsewhere is marked as changed.
function texts(step) {
  const found = new Map();
  const shows = (part) => part.to === undefined ? part.text : part.text + "\u2192" + part.to;
  for (const area of step.areas) for (const box of area.boxes) {
    if (box.cells) for (const cell of box.cells) found.set(cell.id, shows(cell));
    else found.set(box.id, shows(box));
  }
  return found;
}

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

// A step keeps the elements of the step shown before it wherever they would
// be made the same, and touches the page only where the two differ: a list
// of a thousand nodes that one pointer walks is otherwise remade, laid out,
// painted and searched whole at every key. Each box shown is kept, by its
// id, as {box, row, names, about, drawn, parts, natural, chunk}: drawn, its
// value or row, and parts, its value or cells, each as a part, {element, id,
// cell, shown, index, changed, within, place}; partsById holds every part
// shown, by its id, for where arrows end.
const shownBoxes = new Map();
const partsById = new Map();
let groups = new Map();
let chunks = new Map();
const drawnPaths = [];
const said = new WeakMap();
// Counts the steps shown, to tell the boxes of this one from the last's.
let showing = 0;
// The widths of the columns of names and of boxes, and of the pane.
let columns = [0, 0];
let paneWidth = 0;
let em = null;
// A window as narrow as a phone's, where the words stand beneath the boxes.
const phone = window.matchMedia("(max-width: 599px)");

// Sets what an element shows, or a property of its style, only where it
// differs from what it was given last, so that an unchanged part of the
// page is not laid out or painted again.
function put(target, name, value, set) {
  let given = said.get(target);
  if (!given) said.set(target, given = {});
  if (given[name] === value) return;
  given[name] = value;
  set(value);
}

function putText(target, text) {
  put(target, "text", text, () => { target.textContent = text; });
}

// Whether a box's elements, made from one step's data, show another's as
// well: where its arrow goes is not among them, nor what changed since the
// step before.
function drawnAlike(a, b) {
  if (a.names !== b.names || a.about !== b.about || a.id !== b.id) return false;
  if (!a.cells || !b.cells) return !a.cells && !b.cells && a.text === b.text;
  if (a.cells.length !== b.cells.length) return false;
  for (let i = 0; i < a.cells.length; i++) {
    const p = a.cells[i], q = b.cells[i];
    if (p.id !== q.id || p.label !== q.label || p.text !== q.text) return false;
  }
  return true;
}

// A chunk ends before a box whose id hashes to a multiple of 32, or after
// 64 boxes: a box put in or taken out changes its own chunk, not every
// chunk after it.
function startsChunk(id) {
  let hash = 2166136261;
  for (let i = 0; i < id.length; i++) hash = Math.imul(hash ^ id.charCodeAt(i), 16777619);
  return (hash >>> 0) % 32 === 0;
}

function makeBox(box) {
  const shown = {box, row: element("div", "box"), names: element("span", "names", box.names), natural: null,
                 starts: startsChunk(box.id)};
  const part = (element, id, cell, index) =>
    ({element, id, cell, shown, index, changed: false, within: null, place: null});
  shown.row.append(shown.names);
  if (box.cells) {
    shown.drawn = part(element("div", "row"), box.id, false, 0);
    shown.parts = box.cells.map((cell, i) => {
      const drawn = element("span", "cell", cell.text);
      drawn.dataset.id = cell.id;
      drawn.append(element("span", "index", cell.label));
      shown.drawn.element.append(drawn);
      return part(drawn, cell.id, true, i + 1);
    });
  } else {
    shown.drawn = part(element("span", "value", box.text), box.id, false, 0);
    shown.parts = [shown.drawn];
  }
  shown.drawn.element.dataset.id = box.id;
  shown.drawn.element.dataset.names = box.names;
  shown.about = element("span", "about", box.about);
  shown.row.append(shown.drawn.element, shown.about);
  for (const drawn of box.cells ? [shown.drawn, ...shown.parts] : shown.parts) {
    const same = partsById.get(drawn.id);
    if (same) same.push(drawn);
    else partsById.set(drawn.id, [drawn]);
  }
  return shown;
}

function unmake(key, shown) {
  shown.row.remove();
  shownBoxes.delete(key);
  for (const drawn of shown.box.cells ? [shown.drawn, ...shown.parts] : shown.parts) {
    const same = partsById.get(drawn.id);
    same.splice(same.indexOf(drawn), 1);
    if (!same.length) partsById.delete(drawn.id);
  }
}

// Where an arrow ends: the first thing shown with its id.
function partWithId(id) {
  const same = partsById.get(id);
  if (!same) return undefined;
  let first = same[0];
  for (const drawn of same)
    if (drawn.shown.order < first.shown.order || (drawn.shown === first.shown && drawn.index < first.index)) first = drawn;
  return first;
}

// A chunk is taken to be out of view, and so neither laid out nor painted,
// until the browser says otherwise.
function makeChunk() {
  const chunk = {element: element("div", "chunk"), boxes: [], read: null, skipped: true, shownWhole: false,
                 left: null, top: null, edge: 0};
  chunk.element.addEventListener("contentvisibilityautostatechange", (event) => { chunk.skipped = event.skipped; });
  return chunk;
}

// A chunk out of view would be laid out again for each thing read in it:
// it is shown whole while it is read. The height it was given before
// changes nothing within it, as its rows start at its top.
function showWhole(chunk) {
  if (chunk.skipped && !chunk.shownWhole) {
    chunk.element.classList.add("read");
    chunk.shownWhole = true;
  }
}

// Puts wanted, in order, first among parent's children, moving only those
// not already where they belong.
function arrange(parent, wanted) {
  let at = parent.firstChild;
  for (const node of wanted) {
    if (node === at) at = at.nextSibling;
    else parent.insertBefore(node, at);
  }
}

function sameRows(chunk, boxes) {
  if (chunk.boxes.length !== boxes.length) return false;
  for (let i = 0; i < boxes.length; i++) if (chunk.boxes[i] !== boxes[i]) return false;
  return true;
}

function show(index) {
  if (!steps.length) return;
  at = Math.max(0, Math.min(steps.length - 1, index));
  const step = steps[at];
  const now = ++showing;
  const before = at > 0 ? texts(steps[at - 1]) : new Map();
  // What stands above the memory takes more lines or fewer from step to
  // step: where the learner has scrolled down to the memory, it stays where
  // it stood, whether or not the browser's own anchoring keeps it there.
  const memoryTop = $("memory").getBoundingClientRect().top, keptY = window.scrollY;
  $("slider").value = at;
  putText($("step-label"), "step " + (at + 1) + " of " + steps.length);
  putText($("heading"), step.heading);
  putText($("errors"), (step.errors || []).join("\\n"));
  putText($("said"), step.said || "");
  const moved = $("memory").getBoundingClientRect().top - memoryTop;
  if (memoryTop <= 1 && moved) window.scrollBy(0, moved);
  for (const line of source.querySelectorAll(".ran")) line.classList.remove("ran");
  const ran = source.querySelector('[data-line="' + step.line + '"]');
  if (ran) {
    ran.classList.add("ran");
    // Within the source's own pane only: where the source stands above the
    // memory, the window stays where the learner scrolled it.
    const line = ran.getBoundingClientRect(), pane = source.getBoundingClientRect();
    if (line.top < pane.top) source.scrollTop -= pane.top - line.top;
    else if (line.bottom > pane.bottom) source.scrollTop += Math.min(line.bottom - pane.bottom, line.top - pane.top);
  }
  const areas = $("areas");
  if (em === null) em = parseFloat(getComputedStyle(areas).fontSize);
  const arrows = [], unmeasured = [], order = [], wantedGroups = [];
  const nextGroups = new Map(), nextChunks = new Map();
  let names = 0, boxes = 0, counted = 0;
  for (const area of step.areas) {
    // The same label twice in a step, or the same box, is told apart by how
    // many came before it.
    let areaKey = area.label;
    for (let n = 1; nextGroups.has(areaKey); n++) areaKey = n + " " + area.label;
    let group = groups.get(areaKey);
    if (group) groups.delete(areaKey);
    else group = {element: element("div", "area"), label: element("div", "label", area.label)};
    nextGroups.set(areaKey, group);
    wantedGroups.push(group.element);
    const inGroup = [group.label];
    let chunkKey = areaKey, inChunk = [];
    const endChunk = () => {
      let chunk = chunks.get(chunkKey);
      if (chunk) chunks.delete(chunkKey);
      else chunk = makeChunk();
      if (!sameRows(chunk, inChunk)) {
        arrange(chunk.element, inChunk.map((shown) => shown.row));
        chunk.boxes = inChunk;
        chunk.read = null;
        showWhole(chunk);
      }
      for (const shown of inChunk) shown.chunk = chunk;
      nextChunks.set(chunkKey, chunk);
      inGroup.push(chunk.element);
      order.push(chunk);
    };
    for (const box of area.boxes) {
      let key = box.id, shown = shownBoxes.get(key);
      for (let n = 1; shown && shown.seen === now; n++) shown = shownBoxes.get(key = n + " " + box.id);
      if (shown && !drawnAlike(shown.box, box)) {
        unmake(key, shown);
        shown = undefined;
      }
      if (!shown) shownBoxes.set(key, shown = makeBox(box));
      shown.box = box;
      shown.seen = now;
      shown.order = counted++;
      if (shown.natural) {
        names = Math.max(names, shown.natural[0]);
        boxes = Math.max(boxes, shown.natural[1]);
      } else unmeasured.push(shown);
      if (inChunk.length && (shown.starts || inChunk.length >= 64)) {
        endChunk();
        chunkKey = areaKey + " " + key;
        inChunk = [];
      }
      inChunk.push(shown);
      const cells = box.cells, count = cells ? cells.length : 1;
      for (let i = 0; i < count; i++) {
        const cell = cells ? cells[i] : box, drawn = shown.parts[i];
        const was = before.get(cell.id);
        const changed = was !== undefined && was !== (cell.to === undefined ? cell.text : cell.text + "\u2192" + cell.to);
        if (drawn.changed !== changed) {
          drawn.changed = changed;
          drawn.element.classList.toggle("changed", changed);
        }
        const erred = box.erred === true;
        if (drawn.erred !== erred) {
          drawn.erred = erred;
          drawn.element.classList.toggle("erred", erred);
        }
        if (cell.to) arrows.push({from: drawn, to: cell.to, names: box.names, id: cell.id});
      }
    }
    if (inChunk.length) endChunk();
    arrange(group.element, inGroup);
  }
  for (const [key, shown] of shownBoxes) if (shown.seen !== now) unmake(key, shown);
  for (const gone of chunks.values()) gone.element.remove();
  for (const gone of groups.values()) gone.element.remove();
  chunks = nextChunks;
  groups = nextGroups;
  arrange(areas, wantedGroups);
  putText($("output"), run.printed.slice(0, step.printed).join(""));
  putText($("notes"), step.notes.join("\\n"));
  const lanes = 16 + 8 * arrows.length;
  put(areas, "lanes", lanes + "px", (width) => areas.style.setProperty("--lanes", width));
  for (const shown of measure(unmeasured)) {
    names = Math.max(names, shown.natural[0]);
    boxes = Math.max(boxes, shown.natural[1]);
  }
  columns = [names, boxes] = capped(names, boxes, lanes);
  put(areas, "names", names + "px", (width) => areas.style.setProperty("--names", width));
  put(areas, "boxes", boxes + "px", (width) => areas.style.setProperty("--boxes", width));
  layOut(order, lanes);
  draw(arrows, order, lanes);
  $("ruler").replaceChildren();
  // A layout midway, the old boxes gone and the new not yet in, may have
  // found the page shorter and pulled the window up: it goes back down to
  // where it stood (kept on the memory, where the learner was there), as
  // far as the page now reaches.
  const reach = Math.min(keptY + (memoryTop <= 1 ? moved : 0),
                         document.documentElement.scrollHeight - window.innerHeight);
  if (window.scrollY < reach - 1) window.scrollTo(0, reach);
}

// The columns of names and of boxes, no wider than leaves the gutter and
// the words in view: a box wider wraps its cells, or its words, and on a
// phone long names wrap too. The pane's width is the last read, or read now
// the first time.
function capped(names, boxes, lanes) {
  if (!paneWidth) paneWidth = $("areas").getBoundingClientRect().width;
  const words = phone.matches ? 0 : 14 * em;
  if (phone.matches) names = Math.min(names, Math.max(7 * em, 0.3 * paneWidth));
  return [names, Math.min(boxes, Math.max(8 * em, paneWidth - names - lanes - words - (phone.matches ? 20 : 30)))];
}

// Where each box of a chunk stands within it, and how tall it is, as laid
// out now, with columns so wide.
function readChunk(chunk, widths) {
  const c = chunk.element.getBoundingClientRect();
  const within = (drawn) => {
    const r = drawn.element.getBoundingClientRect();
    drawn.within = [r.left - c.left, r.top - c.top, r.width, r.height];
  };
  for (const shown of chunk.boxes) {
    within(shown.drawn);
    if (shown.box.cells) for (const drawn of shown.parts) within(drawn);
  }
  // Its rows start at its top, and the last ends with the tallest of its
  // names, box and words.
  const last = chunk.boxes[chunk.boxes.length - 1];
  chunk.height = Math.max(last.names.getBoundingClientRect().bottom, last.drawn.element.getBoundingClientRect().bottom,
                          last.about.getBoundingClientRect().bottom) - c.top;
  chunk.read = widths;
  chunk.left = null;
}

// The columns of names and of boxes are as wide as the widest of their
// kind. A few boxes are measured on copies in the ruler, laid out with the
// page as it will stand; many, where they stand, with their chunks' columns
// as wide as their own, which lays the page out once more.
function measure(unmeasured) {
  if (unmeasured.length <= 16) {
    const ruler = $("ruler"), copies = element("div");
    for (const shown of unmeasured) copies.append(shown.row.cloneNode(true));
    if (unmeasured.length) ruler.append(copies);
    unmeasured.forEach((shown, i) => {
      const copy = copies.children[i];
      shown.natural = [copy.children[0].getBoundingClientRect().width, copy.children[1].getBoundingClientRect().width];
    });
    return unmeasured;
  }
  const measuring = new Set(unmeasured.map((shown) => shown.chunk));
  for (const chunk of measuring) {
    chunk.element.classList.add("measuring");
    showWhole(chunk);
  }
  for (const shown of unmeasured)
    shown.natural = [shown.names.getBoundingClientRect().width, shown.drawn.element.getBoundingClientRect().width];
  for (const chunk of measuring) chunk.element.classList.remove("measuring");
  return unmeasured;
}

// A chunk out of view is neither laid out nor painted, and keeps the height
// it is given: so each chunk that changed, or whose columns are now of other
// widths, is read as it is laid out with the page's columns, and given its
// height. The words' column has what the pane leaves it, but at least 14em,
// which is all it has beside the gutter of many arrows: one more arrow then
// moves no box within its chunk. The pane's width is read with the rest;
// until then, the last is the likeliest.
function layOut(order, lanes) {
  const areas = $("areas");
  const [names, boxes] = columns;
  const widths = () => [names, boxes, phone.matches ? 0 : Math.max(14 * em, paneWidth - names - boxes - lanes - 30)].join(" ");
  const stale = (chunk) => chunk.read !== widths();
  const reading = order.filter(stale);
  for (const chunk of reading) showWhole(chunk);
  // Given its height, and shown as it was, a chunk that has been read is
  // not laid out again while out of view.
  const settle = (chunk) => {
    put(chunk.element, "height", chunk.height + "px", (height) => { chunk.element.style.height = height; });
    if (chunk.shownWhole) {
      chunk.shownWhole = false;
      chunk.element.classList.remove("read");
    }
  };
  for (const chunk of order) if (!stale(chunk)) settle(chunk);
  paneWidth = areas.getBoundingClientRect().width;
  for (const chunk of order) if (stale(chunk) && !reading.includes(chunk)) {
    showWhole(chunk);
    reading.push(chunk);
  }
  for (const chunk of reading) readChunk(chunk, widths());
  for (const chunk of reading) settle(chunk);
}

// Each arrow leaves its pointer's box to the right (a cell of a row, from
// below), runs down or up a lane of its own in the gutter between the boxes
// and the words, and comes into the box it points at from the right (a cell
// of a row, from above): so it crosses no box and no words.
function draw(arrows, order, lanes) {
  const svg = $("arrows");
  const memory = $("memory");
  const frame = memory.getBoundingClientRect();
  const width = String(memory.scrollWidth), height = String(memory.scrollHeight);
  put(svg, "width", width, () => svg.setAttribute("width", width));
  put(svg, "height", height, () => svg.setAttribute("height", height));
  // A taller drawing may have given the pane a scroll bar, and the boxes
  // less room.
  layOut(order, lanes);
  const scrollLeft = memory.scrollLeft, scrollTop = memory.scrollTop;
  let edge = 0;
  for (const chunk of order) {
    const c = chunk.element.getBoundingClientRect();
    const left = c.left - frame.left + scrollLeft, top = c.top - frame.top + scrollTop;
    if (left !== chunk.left || top !== chunk.top) {
      chunk.left = left;
      chunk.top = top;
      chunk.edge = 0;
      const place = (drawn) => {
        const [x, y, w, h] = drawn.within;
        const l = left + x, t = top + y;
        drawn.place = {left: l, top: t, right: l + w, bottom: t + h, x: l + w / 2, y: t + h / 2};
      };
      for (const shown of chunk.boxes) {
        place(shown.drawn);
        if (shown.box.cells) for (const drawn of shown.parts) place(drawn);
        chunk.edge = Math.max(chunk.edge, shown.drawn.place.right);
      }
    }
    edge = Math.max(edge, chunk.edge);
  }
  const routes = [];
  for (const arrow of arrows) {
    arrow.target = partWithId(arrow.to);
    if (!arrow.target) continue;
    arrow.rise = Math.abs(arrow.from.place.y - arrow.target.place.y);
    routes.push(arrow);
  }
  routes.sort((p, q) => p.rise - q.rise);
  const gap = 7;
  // New paths are given their attributes before they join the drawing.
  const made = document.createDocumentFragment();
  routes.forEach(({from, to, target, names, id}, lane) => {
    const x = edge + 14 + 8 * lane;
    const a = from.place, b = target.place;
    let path = drawnPaths[lane];
    if (!path) {
      const element = document.createElementNS("http://www.w3.org/2000/svg", "path");
      element.setAttribute("class", "arrow");
      path = drawnPaths[lane] = {element};
      made.append(element);
    }
    // The same ends and lane make the same path.
    if (path.a !== a || path.b !== b || path.x !== x || path.fromCell !== from.cell || path.toCell !== target.cell) {
      Object.assign(path, {a, b, x, fromCell: from.cell, toCell: target.cell});
      let d = from.cell
        ? "M" + a.x + "," + a.bottom + " L" + a.x + "," + (a.bottom + gap) + " L" + x + "," + (a.bottom + gap)
        : "M" + a.right + "," + a.y + " L" + x + "," + a.y;
      let end;
      if (target.cell) {
        end = b.x + "," + (b.top + 3);
        d += " L" + x + "," + (b.top - gap) + " L" + b.x + "," + (b.top - gap) + " L" + end;
      } else {
        end = (b.right - 2) + "," + b.y;
        d += " L" + x + "," + b.y + " L" + end;
      }
      path.d = d;
      path.end = end;
    }
    const given = [["d", path.d], ["marker-end", "url(#head)"], ["data-from", names || ""], ["data-source", id],
                   ["data-to", to], ["data-end", path.end]];
    for (const [name, value] of given) {
      if (path["given " + name] !== value) {
        path["given " + name] = value;
        path.element.setAttribute(name, value);
      }
    }
  });
  svg.append(made);
  while (drawnPaths.length > routes.length) drawnPaths.pop().element.remove();
}

$("first").onclick = () => show(0);
$("back").onclick = () => show(at - 1);
$("forward").onclick = () => show(at + 1);
$("last").onclick = () => show(steps.length - 1);
$("slider").oninput = (event) => show(Number(event.target.value));
document.addEventListener("keydown", (event) => {
  if (event.target.tagName === "INPUT" && event.target.type === "range") return;
  const moves = {ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: steps.length - 1};
  if (event.key in moves) { event.preventDefault(); show(moves[event.key]); }
});
// Text may measure otherwise at another zoom, so every chunk is measured and
// read again.
window.addEventListener("resize", () => {
  for (const shown of shownBoxes.values()) shown.natural = null;
  // The page is laid out whole for the new width before it is read, as the
  // line just run is brought into view first.
  for (const chunk of chunks.values()) {
    showWhole(chunk);
    put(chunk.element, "height", "", () => { chunk.element.style.height = ""; });
    chunk.read = null;
  }
  em = null;
  paneWidth = 0;
  show(at);
});
show(0);
</script>
</body>
</html>
"""

# The page is cut at its marks once, never searched after anything is put
# in, so that no name or text of the program's can land in another's place.
HEAD, BETWEEN, BEFORE, AFTER = re.split("TITLE|DATA", PAGE)
