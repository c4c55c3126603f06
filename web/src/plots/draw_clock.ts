// One drawing clock for every plot on the page. A plot with new data asks
// to be drawn (and so does a card's text that changes with its data, such
// as its refresh rate); all waiting are drawn together in one animation frame,
// at most every MIN_FRAME_MS. Each frame the browser paints and commits
// costs about the same whatever changed in it, so eight plots drawn in one
// frame cost far less than eight plots drawn in eight. The data feeds'
// worker runs its own clock (this module, loaded there) for the plots it draws.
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

// A worker without animation frames draws at once when its time has come.
const nextFrame: (draw: () => void) => number =
  typeof requestAnimationFrame === "function"
    ? (draw) => requestAnimationFrame(draw)
    : (draw) => setTimeout(draw, 0) as unknown as number;

function arm() {
  if (frame || timer) return;
  const wait = lastFrame + MIN_FRAME_MS - performance.now();
  if (wait <= 0) {
    frame = nextFrame(drawAll);
    return;
  }
  timer = setTimeout(() => {
    timer = 0;
    frame = nextFrame(drawAll);
  }, wait) as unknown as number;
}

/** Draws with the next frame of the clock; asking again before then draws once. */
export function requestDraw(draw: () => void) {
  waiting.add(draw);
  arm();
}

export function cancelDraw(draw: () => void) {
  waiting.delete(draw);
}

/** Texts that follow the data (refresh-rate meters, count rates) are written together, twice a second. */
export const READOUT_MS = 500;
const readouts = new Set<() => void>();
let readoutTimer: ReturnType<typeof setInterval> | null = null;

/**
 * Calls show with a frame of the drawing clock every READOUT_MS, all cards'
 * texts in the same frame, until the returned function is called: texts
 * that changed with every read made the browser paint a frame for each.
 */
export function everyReadout(show: () => void): () => void {
  readouts.add(show);
  readoutTimer ??= setInterval(() => readouts.forEach(requestDraw), READOUT_MS);
  return () => {
    readouts.delete(show);
    cancelDraw(show);
    if (readouts.size === 0 && readoutTimer !== null) {
      clearInterval(readoutTimer);
      readoutTimer = null;
    }
  };
}
