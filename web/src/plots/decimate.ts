// Reduces a long series to at most two points per pixel column (the
// column's minimum and maximum, in x order), so that peaks survive and the
// plot draws a few thousand points whatever the number of bins. The data
// feeds' worker does this for the part of the data a plot shows.
import type { Frame } from "./frames";

export interface Decimated {
  x: Float64Array;
  ys: (Float64Array | (number | null)[])[];
}

/** Keeps every series as is when it is short enough; otherwise one bucket per column, min and max of the first series. */
export function decimate(x: ArrayLike<number>, ys: ArrayLike<number | null>[], columns: number): Decimated | null {
  const n = x.length;
  if (n <= columns * 4 || columns < 1 || ys.length === 0) return null;
  const buckets = Math.max(1, Math.floor(columns));
  const outX = new Float64Array(buckets * 2);
  const outYs = ys.map(() => new Float64Array(buckets * 2));
  let k = 0;
  for (let b = 0; b < buckets; b++) {
    const from = Math.floor((b * n) / buckets);
    const to = Math.floor(((b + 1) * n) / buckets);
    if (to <= from) continue;
    // The bucket's extremes are taken from the first series; the others take
    // their values at the same positions, keeping the series aligned.
    let lo = from;
    let hi = from;
    const first = ys[0];
    for (let i = from + 1; i < to; i++) {
      const v = first[i] ?? NaN;
      if (v < (first[lo] ?? Infinity)) lo = i;
      if (v > (first[hi] ?? -Infinity)) hi = i;
    }
    // A flat bucket gives one point; otherwise its two extremes in x order.
    const points = lo === hi ? [lo] : lo < hi ? [lo, hi] : [hi, lo];
    for (const i of points) {
      outX[k] = x[i];
      for (let s = 0; s < ys.length; s++) outYs[s][k] = ys[s][i] ?? NaN;
      k++;
    }
  }
  return { x: outX.subarray(0, k), ys: outYs.map((y) => y.subarray(0, k)) };
}

/** What a plot shows: its width in pixel columns, and the x range it is zoomed to (null: all of it). */
export interface View {
  columns: number;
  range: [number, number] | null;
}

function ascending(x: ArrayLike<number>): boolean {
  for (let i = 1; i < x.length; i++) if (!(x[i] >= x[i - 1])) return false;
  return true;
}

/** The first index whose x is at least v, or (above) greater than v; x ascending. */
function firstIndex(x: ArrayLike<number>, v: number, above: boolean): number {
  let lo = 0;
  let hi = x.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (x[mid] < v || (above && x[mid] === v)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Elements from..to: a view of a typed array (no copy), a copy of a plain one. */
function part<T extends number | null>(a: ArrayLike<T>, from: number, to: number): Float64Array | T[] {
  return a instanceof Float64Array ? a.subarray(from, to) : Array.prototype.slice.call(a, from, to);
}

function copy<T extends number | null>(a: Float64Array | T[]): Float64Array | T[] {
  return a.slice();
}

/**
 * The part of a frame a plot shows: the points within the zoomed range (and
 * one beyond each end, so lines reach the edges), reduced to the plot's
 * pixel columns. The arrays are new, never views of the frame's own, so
 * they can be handed over (transferred) without taking anything from it.
 */
export function frameForView<F extends Frame>(frame: F, view: View): F {
  let from = 0;
  let to = frame.x.length;
  if (view.range && ascending(frame.x)) {
    from = Math.max(0, firstIndex(frame.x, view.range[0], false) - 1);
    to = Math.min(frame.x.length, firstIndex(frame.x, view.range[1], true) + 1);
  }
  const x = part(frame.x, from, to) as Float64Array;
  const ys = frame.ys.map((y) => part(y, from, to));
  const reduced = decimate(x, ys, view.columns);
  if (reduced) return { ...frame, x: reduced.x, ys: reduced.ys, errors: undefined };
  return {
    ...frame,
    x: x.slice(),
    ys: ys.map(copy),
    errors: frame.errors && copy(part(frame.errors, from, to) as Float64Array),
  };
}
