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


def box_of(names, cell, aims, notes=(), tops=()):
    """A box of the page: its names, what is said of it, and its cells;
    tops, the ids of every box of the step, for where arrows end."""
    box = {"id": key(cell), "names": names, "about": "; ".join([boxes.about(cell, aims)] + list(notes))}
    if cell.cells:
        box["cells"] = []
        for path, inner in leaves(cell, ""):
            if inner.cells:
                continue
            entry = {"id": key(inner), "label": path.lstrip("."), "text": text_of(inner, aims)}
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
    sections = boxes.areas(step, statics, literals)
    tops = set(id(cell) for _, entries in sections for _, cell, _ in entries)
    areas = [{"label": label, "boxes": [box_of(", ".join(names), cell, aims, said, tops) for names, cell, said in entries]}
             for label, entries in sections]
    return {"heading": step.heading, "line": step.line, "areas": areas, "printed": printed, "notes": list(notes)}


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
#heading { font: 600 14px ui-monospace, monospace; margin-bottom: 8px; }
#memory { position: relative; overflow-x: auto; padding-bottom: 4px; }
/* Names, boxes, a gutter where the arrows run, and the words: so that no
   arrow crosses a box or the words. */
#areas { display: grid; grid-template-columns: max-content max-content var(--lanes, 16px) minmax(14em, 1fr);
         column-gap: 10px; row-gap: 14px; align-items: center; }
.area, .box { display: contents; }
.area > .label { grid-column: 1 / -1; font-weight: 600; font-family: ui-monospace, monospace; margin-top: 4px; }
.box .names { grid-column: 1; font-family: ui-monospace, monospace; min-width: 7em; text-align: right; }
.box > .value, .box > .row { grid-column: 2; justify-self: start; }
.value, .cell { border: 1.5px solid #333; background: #fff; font-family: ui-monospace, monospace; min-width: 4em; padding: 4px 8px; text-align: center; }
.row { display: flex; }
.row .cell { min-width: 2.5em; border-right-width: 0; }
.row .cell:last-child { border-right-width: 1.5px; }
.cell .index { display: block; font-size: 11px; color: #666; border-top: 1px dotted #aaa; }
.changed { background: #d4f7d4; }
.about { grid-column: 4; color: #555; font-size: 12px; overflow-wrap: anywhere; }
#arrows { position: absolute; left: 0; top: 0; pointer-events: none; overflow: visible; }
#arrows path { fill: none; stroke: #1b5fbf; stroke-width: 1.5; }
#output { background: #111; color: #eee; padding: 6px 8px; min-height: 3em; max-height: 20vh; overflow: auto; }
h2 { font-size: 13px; margin: 10px 0 4px; }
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
<div id="heading"></div>
<div id="memory"><svg id="arrows"><defs><marker id="head" markerWidth="8" markerHeight="8" refX="7" refY="4" orient="auto"><path d="M0,0 L8,4 L0,8 z" fill="#1b5fbf"/></marker></defs></svg><div id="areas"></div></div>
<h2>Output</h2><pre id="output"></pre>
<pre id="notes"></pre>
</section>
</main>
<script id="data" type="application/json">DATA</script>
<script>
"use strict";
const run = JSON.parse(document.getElementById("data").textContent);
const steps = run.steps;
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

function texts(step) {
  const found = new Map();
  for (const area of step.areas) for (const box of area.boxes) {
    if (box.cells) for (const cell of box.cells) found.set(cell.id, cell.text);
    else found.set(box.id, box.text);
  }
  return found;
}

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

function show(index) {
  if (!steps.length) return;
  at = Math.max(0, Math.min(steps.length - 1, index));
  const step = steps[at];
  const before = at > 0 ? texts(steps[at - 1]) : new Map();
  $("slider").value = at;
  $("step-label").textContent = "step " + (at + 1) + " of " + steps.length;
  $("heading").textContent = step.heading;
  for (const line of source.querySelectorAll(".ran")) line.classList.remove("ran");
  const ran = source.querySelector('[data-line="' + step.line + '"]');
  if (ran) { ran.classList.add("ran"); ran.scrollIntoView({block: "nearest"}); }
  const areas = $("areas");
  areas.replaceChildren();
  const arrows = [];
  for (const area of step.areas) {
    const group = element("div", "area");
    group.append(element("div", "label", area.label));
    for (const box of area.boxes) {
      const row = element("div", "box");
      row.append(element("span", "names", box.names));
      let drawn;
      if (box.cells) {
        drawn = element("div", "row");
        for (const cell of box.cells) {
          const shown = element("span", "cell", cell.text);
          shown.dataset.id = cell.id;
          if (before.size && before.has(cell.id) && before.get(cell.id) !== cell.text) shown.classList.add("changed");
          shown.append(element("span", "index", cell.label));
          drawn.append(shown);
          if (cell.to) arrows.push([shown, cell.to]);
        }
      } else {
        drawn = element("span", "value", box.text);
        if (before.size && before.has(box.id) && before.get(box.id) !== box.text) drawn.classList.add("changed");
        if (box.to) arrows.push([drawn, box.to]);
      }
      drawn.dataset.id = box.id;
      drawn.dataset.names = box.names;
      row.append(drawn, element("span", "about", box.about));
      group.append(row);
    }
    areas.append(group);
  }
  $("output").textContent = run.printed.slice(0, step.printed).join("");
  $("notes").textContent = step.notes.join("\\n");
  areas.style.setProperty("--lanes", (16 + 8 * arrows.length) + "px");
  draw(arrows);
}

// Each arrow leaves its pointer's box to the right (a cell of a row, from
// below), runs down or up a lane of its own in the gutter between the boxes
// and the words, and comes into the box it points at from the right (a cell
// of a row, from above): so it crosses no box and no words.
function draw(arrows) {
  const svg = $("arrows");
  for (const old of svg.querySelectorAll("path.arrow")) old.remove();
  const memory = $("memory");
  const frame = memory.getBoundingClientRect();
  const place = (element) => {
    const r = element.getBoundingClientRect();
    const left = r.left - frame.left + memory.scrollLeft, top = r.top - frame.top + memory.scrollTop;
    return {left, top, right: left + r.width, bottom: top + r.height, x: left + r.width / 2, y: top + r.height / 2};
  };
  svg.setAttribute("width", memory.scrollWidth);
  svg.setAttribute("height", memory.scrollHeight);
  let edge = 0;
  for (const drawn of $("areas").querySelectorAll(".box > .value, .box > .row")) edge = Math.max(edge, place(drawn).right);
  const routes = [];
  for (const [from, to] of arrows) {
    const target = $("areas").querySelector('[data-id="' + CSS.escape(to) + '"]');
    if (target) routes.push([from, to, target, place(from), place(target)]);
  }
  routes.sort((p, q) => Math.abs(p[3].y - p[4].y) - Math.abs(q[3].y - q[4].y));
  routes.forEach(([from, to, target, a, b], lane) => {
    const x = edge + 14 + 8 * lane;
    const gap = 7;
    const points = from.classList.contains("cell")
      ? [[a.x, a.bottom], [a.x, a.bottom + gap], [x, a.bottom + gap]]
      : [[a.right, a.y], [x, a.y]];
    if (target.classList.contains("cell")) points.push([x, b.top - gap], [b.x, b.top - gap], [b.x, b.top + 3]);
    else points.push([x, b.y], [b.right - 2, b.y]);
    const path = document.createElementNS("http://www.w3.org/2000/svg", "path");
    path.setAttribute("class", "arrow");
    path.setAttribute("d", points.map((p, i) => (i ? "L" : "M") + p[0] + "," + p[1]).join(" "));
    path.setAttribute("marker-end", "url(#head)");
    path.dataset.from = from.dataset.names || from.parentElement.dataset.names || "";
    path.dataset.source = from.dataset.id;
    path.dataset.to = to;
    path.dataset.end = points[points.length - 1].join(",");
    svg.append(path);
  });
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
window.addEventListener("resize", () => show(at));
show(0);
</script>
</body>
</html>
"""

# The page is cut at its marks once, never searched after anything is put
# in, so that no name or text of the program's can land in another's place.
HEAD, BETWEEN, BEFORE, AFTER = re.split("TITLE|DATA", PAGE)
