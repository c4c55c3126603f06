// Chooses, per plot kind, how raw data become a frame, which operations
// give a class's x values, and which kinds read their data reduced to the
// plot's view on the server.
import { type NumericArray, numericFromJson } from "../binary";
import type { ClassSpec, MeasurementOperation } from "../catalogue";
import type { DataReply, Json } from "../wire";
import {
  channelLabel,
  counterFrame,
  type Frame,
  type FrameContext,
  type HeatFrame,
  heatFrame,
  histogramFrame,
  logHistogramFrame,
  markersFrame,
  MAX_SERIES,
  rowsOfHistogramsFrame,
  scopeFrame,
  startStopFrame,
} from "./frames";

/** A data reply as frames and the CSV take it: numbers when it has them, and the JSON form when it came as JSON. */
export type RawData = { numeric: NumericArray | null; json: Json };

export function rawData(reply: DataReply): RawData {
  return reply.kind === "binary"
    ? { numeric: reply.value, json: null }
    : { numeric: numericFromJson(reply.value), json: reply.value };
}

/** A reply of an x-values operation as one flat array (the JSON form may be nested). */
export function xValues(reply: DataReply): Float64Array | null {
  if (reply.kind === "binary") return reply.value.data;
  return Array.isArray(reply.value) ? Float64Array.from(reply.value.flat() as number[], Number) : null;
}

/**
 * Plot kinds whose data are rows over the class's index: the server reduces
 * them to the plot's width and zoom (getDataForView), and answers the x
 * values of the points it keeps. The others read getData whole.
 */
export function readsForView(spec: ClassSpec): boolean {
  return spec.plot === "timeTrace" || spec.plot === "histogram" || spec.plot === "rows";
}

/**
 * Plot kinds whose data reads go to the server together with other feeds'
 * (runMeasurementFunctions, answered as JSON): the reduced reads, count
 * rates and scope traces, all small. The others may be large and are read
 * one by one, as binary.
 */
export function readsInBatch(spec: ClassSpec): boolean {
  return readsForView(spec) || spec.plot === "rates" || spec.plot === "scope";
}

/** Histogram-like plots (counts over a time axis): they show running statistics (total, rate, largest peak). */
export function hasHistogramStats(spec: ClassSpec): boolean {
  return spec.plot === "histogram" || spec.plot === "rows" || spec.plot === "startStop" || spec.plot === "logHistogram";
}

/** A getDataForView reply, [x, rows…], as the x values and the data rows; null when it has no x row. */
export function viewRows(reply: DataReply): { x: Float64Array; data: NumericArray } | null {
  const all = reply.kind === "binary" ? reply.value : numericFromJson(reply.value);
  if (!all || !all.nested || all.rows < 1) return null;
  const { columns } = all;
  const rows = all.rows - 1;
  // Two rows or more came as a list of rows from getData too (a normalised correlation's values and errors).
  return {
    x: all.data.subarray(0, columns),
    data: { rows, columns, nested: rows > 1, data: all.data.subarray(columns) },
  };
}

export interface Built {
  frame?: Frame;
  heat?: HeatFrame;
  /** Current count rates (Countrate). */
  rates?: number[];
}

const RATE_HISTORY_SECONDS = 120;

/** The operations that give x values: [first axis, second axis]. */
export function indexMethods(spec: ClassSpec): [MeasurementOperation | undefined, MeasurementOperation | undefined] {
  return [spec.xReads[0], spec.xReads[1]];
}

/** Reads further apart than this left time unmeasured (the card out of view, the tab hidden, the server away). */
export const RATE_GAP_SECONDS = 2;

/** The rate history as seconds before now, broken (a NaN point) where reads were far apart, so no line bridges the gap. */
export function rateTrace(
  history: { t: number; rates: number[] }[],
  now: number,
  series: number,
): { x: Float64Array; ys: Float64Array[] } {
  const times: number[] = [];
  const values: number[][] = Array.from({ length: series }, () => []);
  history.forEach((h, i) => {
    if (i > 0 && h.t - history[i - 1].t > RATE_GAP_SECONDS) {
      times.push((h.t + history[i - 1].t) / 2 - now);
      values.forEach((v) => v.push(NaN));
    }
    times.push(h.t - now);
    values.forEach((v, k) => v.push(h.rates[k] ?? NaN));
  });
  return { x: Float64Array.from(times), ys: values.map((v) => Float64Array.from(v)) };
}

export function buildFrame(raw: RawData, ctx: FrameContext, history: { t: number; rates: number[] }[]): Built {
  const built = buildFrameOfKind(raw, ctx, history);
  // A time axis is titled with what the class measures; bin numbers stay untitled.
  if (built.frame)
    built.frame.xTitle =
      built.frame.xAxis === "index" ? (ctx.spec.plot === "markers" ? ctx.spec.xTitle : "bin") : ctx.spec.xTitle;
  return built;
}

function buildFrameOfKind(raw: RawData, ctx: FrameContext, history: { t: number; rates: number[] }[]): Built {
  const data = raw.numeric;
  switch (ctx.spec.plot) {
    case "rates": {
      if (!data) return {};
      const rates = Array.from(data.data.subarray(0, MAX_SERIES));
      const now = Date.now() / 1000;
      history.push({ t: now, rates });
      while (history.length > 0 && now - history[0].t > RATE_HISTORY_SECONDS) history.shift();
      const { x, ys } = rateTrace(history, now, rates.length);
      const channels = ctx.values.channels;
      const labels = rates.map((_, k) =>
        channelLabel(Array.isArray(channels) ? Number(channels[k]) : k + 1, ctx.channelNames),
      );
      return { rates, frame: { x, ys, labels, xAxis: "ago", yLabel: "counts/s" } };
    }
    case "timeTrace":
      return data ? { frame: counterFrame(ctx, data) } : {};
    case "histogram":
      return data ? { frame: histogramFrame(ctx, data) } : {};
    case "rows":
      return data ? { frame: rowsOfHistogramsFrame(ctx, data) } : {};
    case "markers":
      return data ? { frame: markersFrame(ctx, data) } : {};
    case "startStop":
      return data ? { frame: startStopFrame(ctx, data) } : {};
    case "logHistogram":
      return data ? { frame: logHistogramFrame(ctx, data) } : {};
    case "heatmap":
      return data ? { heat: heatFrame(ctx, data) } : {};
    case "scope": {
      const frame = scopeFrame(ctx, raw.json);
      return frame ? { frame } : {};
    }
  }
}
