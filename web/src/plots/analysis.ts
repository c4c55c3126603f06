// Numbers read off a plot's data in the feeds' worker, always from the
// measurement's whole data (never the reduced points a plot draws): the
// running statistics of a histogram, the sums between two cursors, the
// values under the mouse, and the display rebinning.
import type { Frame } from "./frames";

/** Statistics of one histogram-like series. */
export interface HistogramStats {
  /** Sum of all bins. */
  total: number;
  /** The capture duration (ps), when the measurement tells it. */
  durationPs: number | null;
  /** total / duration, per second. */
  rate: number | null;
  /** The largest bin's position (x) and height, its full width at half maximum above the median level, and the counts above that level within ±FWHM of it. */
  peak: { x: number; height: number; fwhm: number | null; area: number | null } | null;
}

export interface CursorStats {
  a: number;
  b: number;
  dx: number;
  /** Bins between the cursors (inclusive) and the sum and mean of their values. */
  bins: number;
  sum: number;
  mean: number | null;
}

/** The series' values under the mouse. */
export interface Readout {
  x: number;
  values: (number | null)[];
}

const usable = (v: number | null | undefined): v is number => v !== null && v !== undefined && Number.isFinite(v);

function medianOf(y: ArrayLike<number | null>): number {
  const values: number[] = [];
  for (let i = 0; i < y.length; i++) if (usable(y[i])) values.push(y[i] as number);
  values.sort((p, q) => p - q);
  return values.length ? values[values.length >> 1] : 0;
}

/** Where the series falls to `level` between bin i and its neighbour, by linear interpolation; null at the end of the data. */
function halfCrossing(
  x: ArrayLike<number>,
  y: ArrayLike<number | null>,
  from: number,
  level: number,
  step: 1 | -1,
): number | null {
  for (let i = from; i + step >= 0 && i + step < y.length; i += step) {
    const here = y[i] ?? 0;
    const next = y[i + step] ?? 0;
    if (next <= level) {
      const f = here === next ? 0 : (here - level) / (here - next);
      return x[i] + f * (x[i + step] - x[i]);
    }
  }
  return null;
}

export function histogramStats(
  x: ArrayLike<number>,
  y: ArrayLike<number | null>,
  durationPs: number | null,
): HistogramStats {
  let total = 0;
  let top = -1;
  for (let i = 0; i < y.length; i++) {
    const v = y[i];
    if (!usable(v)) continue;
    total += v;
    if (top < 0 || v > (y[top] as number)) top = i;
  }
  const duration = durationPs !== null && durationPs > 0 ? durationPs : null;
  const stats: HistogramStats = {
    total,
    durationPs: duration,
    rate: duration ? total / (duration / 1e12) : null,
    peak: null,
  };
  if (top < 0 || !((y[top] as number) > 0)) return stats;
  const base = medianOf(y);
  const height = y[top] as number;
  const half = base + (height - base) / 2;
  const left = halfCrossing(x, y, top, half, -1);
  const right = halfCrossing(x, y, top, half, 1);
  const fwhm = left !== null && right !== null && height > base ? right - left : null;
  let area: number | null = null;
  if (fwhm !== null) {
    area = 0;
    for (let i = 0; i < y.length; i++)
      if (usable(y[i]) && Math.abs(x[i] - x[top]) <= fwhm) area += (y[i] as number) - base;
  }
  stats.peak = { x: x[top], height, fwhm, area };
  return stats;
}

export function cursorStats(x: ArrayLike<number>, y: ArrayLike<number | null>, a: number, b: number): CursorStats {
  const lo = Math.min(a, b);
  const hi = Math.max(a, b);
  let sum = 0;
  let bins = 0;
  for (let i = 0; i < x.length; i++) {
    if (x[i] < lo || x[i] > hi) continue;
    const v = y[i];
    if (!usable(v)) continue;
    sum += v;
    bins++;
  }
  return { a, b, dx: b - a, bins, sum, mean: bins ? sum / bins : null };
}

/** The index of the point nearest x (x increasing). */
export function nearestIndex(xs: ArrayLike<number>, x: number): number {
  let lo = 0;
  let hi = xs.length - 1;
  if (hi < 0) return -1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (xs[mid] <= x) lo = mid;
    else hi = mid;
  }
  return Math.abs(xs[lo] - x) <= Math.abs(xs[hi] - x) ? lo : hi;
}

export function readoutAt(frame: Frame, x: number): Readout | null {
  const i = nearestIndex(frame.x, x);
  if (i < 0) return null;
  // A stacked trace reads its own level, not its lane's lift.
  const lift = frame.lanes ?? 0;
  return { x: frame.x[i], values: frame.ys.map((ys, k) => (usable(ys[i]) ? (ys[i] as number) - k * lift : null)) };
}

/**
 * Adds every `factor` neighbouring bins into one, for display: counts are
 * summed (a normalised series is averaged), the x of a bin is its first
 * bin's x. The measurement's own bins are not touched.
 */
export function rebinFrame(frame: Frame, factor: number, average: boolean): Frame {
  const k = Math.floor(factor);
  if (k <= 1 || frame.x.length < 2) return frame;
  const n = Math.floor(frame.x.length / k);
  const x = new Float64Array(n);
  for (let j = 0; j < n; j++) x[j] = frame.x[j * k];
  const fold = (ys: ArrayLike<number | null>) => {
    const out = new Float64Array(n);
    for (let j = 0; j < n; j++) {
      let s = 0;
      let m = 0;
      for (let i = j * k; i < (j + 1) * k; i++) {
        const v = ys[i];
        if (usable(v)) {
          s += v;
          m++;
        }
      }
      out[j] = m === 0 ? NaN : average ? s / m : s;
    }
    return out;
  };
  // Errors of averaged points add in quadrature.
  const errors = frame.errors
    ? Float64Array.from({ length: n }, (_, j) => {
        let s = 0;
        for (let i = j * k; i < (j + 1) * k; i++) s += frame.errors![i] ** 2;
        return Math.sqrt(s) / (average ? k : 1);
      })
    : undefined;
  return { ...frame, x, ys: frame.ys.map(fold), errors };
}
