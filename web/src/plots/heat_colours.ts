// Colours a 2-D histogram for the heat map: one RGBA pixel per bin on a
// perceptual scale, linear or logarithmic in the counts. The data feeds'
// worker does this, so the page only puts the finished image on its canvas.
import type { HeatFrame } from "./frames";

/** A heat map ready to draw: width × height RGBA pixels, row r of the data is column r of the image, drawn upwards. */
export interface HeatImage {
  width: number;
  height: number;
  rgba: Uint8ClampedArray<ArrayBuffer>;
  x: ArrayLike<number>;
  y: ArrayLike<number>;
  /** The largest count, shown beside the colour bar. */
  max: number;
}

// Stops of a viridis-like scale, dark to bright.
const STOPS = [
  [68, 1, 84],
  [59, 82, 139],
  [33, 145, 140],
  [94, 201, 98],
  [253, 231, 37],
];
const LEVELS = 1024;

/** The scale in LEVELS steps, each an RGBA pixel packed as one little-endian 32-bit word. */
const PALETTE = (() => {
  const words = new Uint32Array(LEVELS);
  for (let k = 0; k < LEVELS; k++) {
    const f = (k / (LEVELS - 1)) * (STOPS.length - 1);
    const i = Math.min(STOPS.length - 2, Math.floor(f));
    const u = f - i;
    const [r, g, b] = [0, 1, 2].map((c) => Math.round(STOPS[i][c] + (STOPS[i + 1][c] - STOPS[i][c]) * u));
    words[k] = ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0;
  }
  return words;
})();

export function colourHeat(frame: HeatFrame, logScale: boolean): HeatImage {
  const { rows, columns, data } = frame;
  let max = 0;
  for (let i = 0; i < data.length; i++) if (data[i] > max) max = data[i];
  const rgba = new Uint8ClampedArray(4 * rows * columns);
  // Pixels are written a word at a time; Uint8ClampedArray's bytes are the same memory, little-endian on every browser platform.
  const pixels = new Uint32Array(rgba.buffer);
  const top = LEVELS - 1;
  const factor = max <= 0 ? 0 : logScale ? top / Math.log1p(max) : top / max;
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < columns; c++) {
      const v = data[r * columns + c];
      // NaN and negative counts take the bottom of the scale.
      const level = v > 0 ? Math.min(top, Math.round((logScale ? Math.log1p(v) : v) * factor)) : 0;
      pixels[(columns - 1 - c) * rows + r] = PALETTE[level];
    }
  }
  return { width: rows, height: columns, rgba, x: frame.x, y: frame.y, max };
}
