// One drawing clock for every plot on the page. A plot with new data asks
// to be drawn (and so does a card's text that changes with its data, such
// as its refresh rate); all waiting are drawn together in one animation frame,
// at most every MIN_FRAME_MS. Each frame the browser paints and commits
// costs about the same whatever changed in it, so eight plots drawn in one
// frame cost far less than eight plots drawn in eight.
import { log } from "../log";

/** 20 frames a second at most: above the 10 Hz a live plot needs, with room for jitter. */
export const MIN_FRAME_MS = 50;

const waiting = new Set<() => void>();
let frame = 0;
let timer = 0;
let lastFrame = -Infinity;

function drawAll() {
  frame = 0;
  lastFrame = performance.now();
  const draws = [...waiting];
  waiting.clear();
  for (const draw of draws) {
    try {
      draw();
    } catch (err) {
      // One plot's bad frame must not keep the others from drawing.
      log.error("a plot could not be drawn", err);
    }
  }
}

function arm() {
  if (frame || timer) return;
  const wait = lastFrame + MIN_FRAME_MS - performance.now();
  if (wait <= 0) {
    frame = requestAnimationFrame(drawAll);
    return;
  }
  timer = window.setTimeout(() => {
    timer = 0;
    frame = requestAnimationFrame(drawAll);
  }, wait);
}

/** Draws with the next frame of the clock; asking again before then draws once. */
export function requestDraw(draw: () => void) {
  waiting.add(draw);
  arm();
}

export function cancelDraw(draw: () => void) {
  waiting.delete(draw);
}
