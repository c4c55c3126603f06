// A plot's scales, chosen in the data feeds' worker where the data are. The
// x scale follows the data (or the zoom); the y scale is fitted the way the
// chart library fits it, but kept while the data stay well inside it: it
// grows at once, with room for the next frames' growth, and shrinks only
// when the data fill less than SHRINK_BELOW of it. Each change of scale
// redraws the axes on the page's own thread, so they should be rare.
import uPlot from "uplot";
import type { Frame } from "./frames";

export type Range = [number, number];

export interface Scales {
  x: Range;
  y: Range;
}

/** Data that fill less than this share of the y range make it shrink to them. */
export const SHRINK_BELOW = 0.4;
/** A y range that grows leaves this share of the data's span free above (or below) them. */
export const GROW_ROOM = 0.25;
/** The x extent may move by this share of its span before the x scale follows. */
export const X_STEADY = 0.01;
/** A rolling trace of the last seconds keeps one of these spans, the smallest that holds it. */
const AGO_SPANS = [5, 10, 20, 30, 60, 120];

const finite = (v: number | null | undefined): v is number => v !== null && v !== undefined && Number.isFinite(v);

/**
 * The x scale: the zoom, or the data's extent; a log axis ends at a decade
 * (as uPlot ranges it), a rolling trace keeps a fixed span. An extent that moves by less than
 * X_STEADY of its span keeps the current scale: data reduced to a plot's
 * columns start and end at the columns' extremes, which move a little with
 * every frame.
 */
export function xScale(frame: Frame, zoom: Range | null, xLog: boolean, current: Range | null = null): Range | null {
  let range = zoom;
  if (!range) {
    let lo = Infinity;
    let hi = -Infinity;
    for (let i = 0; i < frame.x.length; i++) {
      const v = frame.x[i];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    if (!(lo <= hi)) return null;
    if (frame.xAxis === "ago") return [-(AGO_SPANS.find((s) => s >= -lo) ?? Math.ceil(-lo)), 0];
    const tolerance = X_STEADY * (hi - lo);
    if (current && !xLog && Math.abs(lo - current[0]) <= tolerance && Math.abs(hi - current[1]) <= tolerance)
      return current;
    range = [lo, hi];
  }
  if (xLog) return range[0] > 0 ? (uPlot.rangeLog(range[0], range[1], 10, false) as Range) : null;
  return range[0] < range[1] ? range : (uPlot.rangeNum(range[0], range[1], 0.1, true) as Range);
}

/** The least and greatest y of every series over the points within x (positive values only on a log axis). */
export function yExtent(frame: Frame, x: Range, yLog: boolean): Range | null {
  let lo = Infinity;
  let hi = -Infinity;
  for (const ys of frame.ys) {
    for (let i = 0; i < frame.x.length; i++) {
      const xi = frame.x[i];
      if (xi < x[0] || xi > x[1]) continue;
      const v = ys[i];
      if (!finite(v) || (yLog && v <= 0)) continue;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  return lo <= hi ? [lo, hi] : null;
}

function fit(lo: number, hi: number, yLog: boolean): Range {
  return (yLog ? uPlot.rangeLog(lo, hi, 10, false) : uPlot.rangeNum(lo, hi, 0.1, true)) as Range;
}

/**
 * The y range for data spanning lo..hi, given the range shown now: kept when
 * it holds the data and they fill enough of it, else fitted again, with room
 * to grow on the side the data left it by.
 */
export function yScale(current: Range | null, data: Range | null, yLog: boolean): Range {
  if (!data) return current ?? (yLog ? [1, 10] : [0, 1]);
  const [lo, hi] = data;
  const t = yLog ? Math.log10 : (v: number) => v;
  if (current) {
    const inside = lo >= current[0] && hi <= current[1];
    const filled = t(hi) - t(lo) >= SHRINK_BELOW * (t(current[1]) - t(current[0]));
    if (inside && filled) return current;
    if (!yLog && hi > lo && (hi > current[1] || lo < current[0])) {
      const room = GROW_ROOM * (hi - lo);
      // Room below zero for data that are not negative would show an axis no value reaches.
      const below = lo < current[0] ? (lo >= 0 ? Math.max(0, lo - room) : lo - room) : lo;
      return fit(below, hi > current[1] ? hi + room : hi, false);
    }
  }
  return fit(lo, hi, yLog);
}
