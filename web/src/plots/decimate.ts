// Reduces a long series to at most two points per pixel column (the
// column's minimum and maximum, in x order), so that peaks survive and the
// plot draws a few thousand points whatever the number of bins.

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
