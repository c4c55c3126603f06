// Turns a measurement's raw data into what a plot draws: one x array and a
// y array per series, with the kind of x axis. One function per plot kind.
import { type NumericArray, rowOf } from "../binary";
import type { ClassSpec } from "../catalogue";
import type { Json } from "../wire";

export type XAxis = "time" | "logtime" | "index" | "ago";

export interface Frame {
  x: ArrayLike<number>;
  ys: ArrayLike<number | null>[];
  labels: string[];
  xAxis: XAxis;
  yLabel: string;
  /** What the x axis measures (set from the class). */
  xTitle?: string;
  /** Each point is a bin this wide starting at its x, drawn as a bar from zero (sparse StartStop rows). */
  bars?: number;
  /** Stacked traces: series k is drawn lifted by k times this, in a lane of its own labelled with its name. */
  lanes?: number;
  /** Error of each point of the first series (normalised correlation). */
  errors?: ArrayLike<number>;
  step?: boolean;
}

export interface HeatFrame {
  rows: number;
  columns: number;
  data: Float64Array;
  x: ArrayLike<number>;
  y: ArrayLike<number>;
}

/** What a card knows besides the data: x values read once, and the display flags. */
export interface FrameContext {
  spec: ClassSpec;
  values: Record<string, unknown>;
  index: Float64Array | null;
  index2: Float64Array | null;
  normalized: Json | undefined;
  stacking: boolean;
  /** The names the user gave the channels (a channel without one is called by its number). */
  channelNames?: Record<number, string>;
}

export const MAX_SERIES = 8;
/** The height of one stacked scope lane, in levels (a trace spans 0 to 1). */
export const SCOPE_LANE = 1.5;

function range(n: number): Float64Array {
  const a = new Float64Array(n);
  for (let i = 0; i < n; i++) a[i] = i;
  return a;
}

function xFor(ctx: FrameContext, n: number): { x: ArrayLike<number>; xAxis: XAxis } {
  if (ctx.index && ctx.index.length === n) return { x: ctx.index, xAxis: "time" };
  return { x: range(n), xAxis: "index" };
}

/** "ch 2", or "detector B (ch 2)" when the user named the channel. */
export function channelLabel(channel: number, names: Record<number, string> | undefined): string {
  const name = (names?.[channel] ?? names?.[Math.abs(channel)])?.trim();
  return name && name !== String(channel) ? `${name} (ch ${channel})` : `ch ${channel}`;
}

function channelLabels(ctx: FrameContext, rows: number): string[] {
  const channels = ctx.values.channels;
  return Array.from({ length: rows }, (_, r) =>
    Array.isArray(channels) && channels[r] !== undefined
      ? channelLabel(Number(channels[r]), ctx.channelNames)
      : `row ${r + 1}`,
  );
}

/** Rows of a numeric reply, each a series over the same x. */
function rowsFrame(ctx: FrameContext, data: NumericArray, labels: string[], yLabel: string): Frame {
  const rows = Math.min(data.rows, MAX_SERIES);
  const { x, xAxis } = xFor(ctx, data.columns);
  return {
    x,
    ys: Array.from({ length: rows }, (_, r) => rowOf(data, r)),
    labels: labels.slice(0, rows),
    xAxis,
    yLabel,
  };
}

/**
 * A counter's trace rolls with its newest bin last, as the count rates do:
 * both are drawn over the time before now, ending at 0. The library's index
 * starts at 0 with the oldest bin; this is where its newest bin lies.
 */
export function rollingEnd(values: Record<string, unknown>): number {
  const end = (Number(values.n_values) - 1) * Number(values.binwidth);
  return Number.isFinite(end) && end > 0 ? end : 0;
}

export function counterFrame(ctx: FrameContext, data: NumericArray): Frame {
  const frame = rowsFrame(ctx, data, channelLabels(ctx, data.rows), "counts");
  const end = rollingEnd(ctx.values);
  if (frame.xAxis === "time" && end > 0) frame.x = Float64Array.from(frame.x, (v) => v - end);
  if (ctx.normalized === true) {
    // Counts per bin as a rate: divide by the bin width in seconds.
    const binSeconds = Number(ctx.values.binwidth) / 1e12;
    if (binSeconds > 0) {
      frame.ys = frame.ys.map((y) => Float64Array.from(y as ArrayLike<number>, (v) => v / binSeconds));
      frame.yLabel = "counts/s";
    }
  }
  return frame;
}

export function histogramFrame(ctx: FrameContext, data: NumericArray): Frame {
  if (ctx.spec.pyClassName === "Correlation" && ctx.normalized === true && data.nested && data.rows === 2) {
    const { x, xAxis } = xFor(ctx, data.columns);
    // A bin where nothing was counted has no g(2) (its error bar is zero too): it is left empty, not drawn at 0.
    const g2 = rowOf(data, 0);
    const errors = rowOf(data, 1);
    const ys = Array.from(g2, (v, i) => (v === 0 && errors[i] === 0 ? null : v));
    return { x, xAxis, ys: [ys], labels: ["g(2)"], yLabel: "normalised", errors };
  }
  return rowsFrame(ctx, data, ["counts"], "counts");
}

export function rowsOfHistogramsFrame(ctx: FrameContext, data: NumericArray): Frame {
  const labels = Array.from({ length: data.rows }, (_, r) => `histogram ${r + 1}`);
  return rowsFrame(ctx, data, labels, "counts");
}

export function markersFrame(ctx: FrameContext, data: NumericArray): Frame {
  return { ...rowsFrame({ ...ctx, index: null }, data, ["counts"], "counts"), xAxis: "index" };
}

export function startStopFrame(ctx: FrameContext, data: NumericArray): Frame {
  if (data.nested && data.columns === 2) {
    const x = new Float64Array(data.rows);
    const y = new Float64Array(data.rows);
    for (let r = 0; r < data.rows; r++) {
      x[r] = data.data[2 * r];
      y[r] = data.data[2 * r + 1];
    }
    const binWidth = Number(ctx.values.binwidth);
    return {
      x,
      ys: [y],
      labels: ["counts"],
      xAxis: "time",
      yLabel: "counts",
      ...(binWidth > 0 ? { bars: binWidth } : {}),
    };
  }
  return { ...rowsFrame({ ...ctx, index: null }, data, ["values"], "value"), xAxis: "index" };
}

/** Log-bin histogram: x is each bin's geometric centre, in picoseconds. */
export function logHistogramFrame(ctx: FrameContext, data: NumericArray): Frame {
  const edges = ctx.index;
  const n = data.columns;
  const yLabel = ctx.normalized === "ps" ? "counts/ps" : ctx.normalized === "g2" ? "g(2)" : "counts";
  if (!edges || edges.length !== n + 1)
    return { ...rowsFrame({ ...ctx, index: null }, data, [yLabel], yLabel), xAxis: "index" };
  // Edges may come in seconds (10^exp_stop at the end) or in picoseconds; the page works in picoseconds.
  const expStop = Number(ctx.values.exp_stop);
  const inSeconds =
    Number.isFinite(expStop) && edges[n] > 0 ? Math.abs(Math.log10(edges[n]) - expStop) < 0.5 : edges[n] < 1e4;
  const scale = inSeconds ? 1e12 : 1;
  const x = new Float64Array(n);
  for (let i = 0; i < n; i++) x[i] = Math.sqrt(Math.max(edges[i], 1e-30) * edges[i + 1]) * scale;
  return { x, ys: [rowOf(data, 0)], labels: [yLabel], xAxis: "logtime", yLabel };
}

/**
 * Scope traces arrive as (X values, Y levels) step pairs per trace. They are
 * joined on one time axis, each trace carrying its level forward; stacked
 * traces are lifted SCOPE_LANE apart, one lane per channel.
 */
export function scopeFrame(ctx: FrameContext, json: Json): Frame | null {
  if (!Array.isArray(json)) return null;
  const traces = json.slice(0, MAX_SERIES).map((pair) => {
    const [xs, ys] = Array.isArray(pair) && pair.length === 2 ? (pair as [Json, Json]) : [[], []];
    return { xs: (Array.isArray(xs) ? xs : []) as number[], ys: (Array.isArray(ys) ? ys : []) as number[] };
  });
  const times = new Set<number>();
  for (const t of traces) for (const v of t.xs) times.add(v);
  const x = Float64Array.from([...times].sort((a, b) => a - b));
  const ys = traces.map((t, k) => {
    const out: (number | null)[] = new Array(x.length).fill(null);
    const lift = ctx.stacking ? k * SCOPE_LANE : 0;
    let j = 0;
    let level: number | null = null;
    for (let i = 0; i < x.length; i++) {
      // The level at x[i] is that of the last step starting at or before it.
      while (j < t.xs.length && t.xs[j] <= x[i]) {
        level = t.ys[j];
        j++;
      }
      out[i] = level === null ? null : level + lift;
    }
    return out;
  });
  return {
    x,
    ys,
    labels: channelLabels(ctx, traces.length),
    xAxis: "time",
    yLabel: "level",
    step: true,
    ...(ctx.stacking ? { lanes: SCOPE_LANE } : {}),
  };
}

export function heatFrame(ctx: FrameContext, data: NumericArray): HeatFrame {
  const rows = data.nested ? data.rows : 1;
  return {
    rows,
    columns: data.columns,
    data: data.data,
    x: ctx.index && ctx.index.length === rows ? ctx.index : range(rows),
    y: ctx.index2 && ctx.index2.length === data.columns ? ctx.index2 : range(data.columns),
  };
}
