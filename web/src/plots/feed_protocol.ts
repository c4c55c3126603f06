// The messages between the page and the data feeds' worker. The worker
// reads, decodes and reduces each measurement's data and draws the plots'
// data on canvases the page hands over; the page draws the axes, heat maps
// and texts it posts back, and says what the plots show.
import type { CursorStats, HistogramStats, Readout } from "./analysis";
import type { View } from "./decimate";
import type { FitModel, FitResult } from "./fit_models";
import type { HeatImage } from "./heat_colours";
import type { Drawn, PlotGeometry, PlotLayout } from "./plot_painter";
import type { Json } from "../wire";

/** The display flags that change a frame without a new feed. */
export interface FeedFlags {
  normalized: Json | undefined;
  stacking: boolean;
  /** A heat map's colours follow the logarithm of the counts. */
  logScale: boolean;
  /** The names the user gave the channels, by channel number, for legends and readouts. */
  channelNames: Record<number, string>;
}

/** What the user asked of a plot's numbers: cursors, a fit between them, display rebinning. */
export interface AnalysisSettings {
  /** The two cursors' x (the plot's x units), or null when they are off. */
  cursors: [number, number] | null;
  fit: FitModel | null;
  /** Bins added together for display (1: as measured). */
  rebin: number;
  /** The series the statistics and the fit read (a FLIM pixel, a row). */
  series: number;
  /** Reference traces drawn under the data. */
  references: { x: number[]; y: number[] }[];
}

export const NO_ANALYSIS: AnalysisSettings = { cursors: null, fit: null, rebin: 1, series: 0, references: [] };

/** A reference trace keeps at most this many points (the shape of a longer one, reduced as the plots reduce data). */
export const REFERENCE_POINTS = 8000;

/** A fit's result as the page shows it (its curve is drawn in the worker). */
export type FitSummary = Omit<FitResult, "curve" | "optimum">;

/** Numbers read off the whole data, posted with new data (at most a few times a second). */
export interface AnalysisShown {
  stats: HistogramStats | null;
  cursor: CursorStats | null;
  /** The y unit of the series read ("counts", "g(2)"…). */
  yLabel: string;
  seriesLabels: string[];
}

/** What a card shows, as the worker posts it. */
export interface Shown {
  /** The plot's series, labels and scales, when any of them changed: the page draws the axes. */
  layout?: PlotLayout;
  /** The worker drew the plot's data. */
  drawn?: Drawn;
  heat?: HeatImage;
  /** Current count rates (Countrate). */
  rates?: number[];
  /** The values under the mouse; null once it left. */
  readout?: Readout | null;
  analysis?: AnalysisShown;
  /** The fit's result, why it failed, or null when none is chosen. */
  fit?: FitSummary | string | null;
  /** The data layer as drawn, when asked for. */
  image?: Blob;
  /** The data frozen as a reference trace, when asked for. */
  frozen?: { name: string; x: number[]; y: number[] };
}

/** One data feed per measurement card; feed numbers are never reused. */
export type ToWorker =
  | {
      kind: "open";
      feed: number;
      deviceId: string;
      measurementId: string;
      pyClassName: string;
      values: Record<string, unknown>;
      flags: FeedFlags;
      view: View;
      visible: boolean;
    }
  | { kind: "close"; feed: number }
  | { kind: "visible"; feed: number; visible: boolean }
  | { kind: "view"; feed: number; view: View }
  | { kind: "flags"; feed: number; flags: FeedFlags }
  | { kind: "analysis"; feed: number; settings: AnalysisSettings }
  /** The data layer as a PNG (answered as a frame's `image`), for a plot's image export. */
  | { kind: "image"; feed: number }
  /** Freeze the current data (the series the numbers read) as a named reference trace. */
  | { kind: "freeze"; feed: number; name: string }
  /** The canvas over the plot area that the worker draws the data on (transferred). */
  | { kind: "canvas"; feed: number; canvas: OffscreenCanvas }
  | { kind: "geometry"; feed: number; geometry: PlotGeometry }
  /** The mouse's x over the plot area in device pixels, or null when it left. */
  | { kind: "hover"; feed: number; x: number | null }
  /** Read once now (after a change of settings), whatever the period. */
  | { kind: "refresh"; feed: number }
  /** The tab is hidden, or the server does not answer: nothing is read. */
  | { kind: "page"; hidden: boolean; online: boolean };

/** A failed read: the HTTP status with the reply's body, or a text (a reply that could not be decoded). */
export interface ReadFailure {
  status?: number;
  text: string;
}

/** A finished call, for the page's RPC console. */
export interface CallDone {
  path: string;
  method: string;
  args: unknown[];
  startedAt: number;
  duration: number;
  status: number | "offline";
  binary: boolean;
  /** A data read (repeated many times a second), not a one-off call. */
  poll: boolean;
  error?: string;
}

/** The worker posts its messages in batches (an array of these). */
export type FromWorker =
  | { kind: "frame"; feed: number; shown: Shown }
  /** null once reads succeed again. */
  | { kind: "problem"; feed: number; failure: ReadFailure | null }
  /** The server no longer knows the measurement; the feed has stopped. */
  | { kind: "gone"; feed: number }
  /** A read found the server not answering; every feed waits for the page's probe. */
  | { kind: "offline" }
  | { kind: "call"; call: CallDone };

export const DEFAULT_PERIOD_MS = 50;
/**
 * The worker sends what it has for the page together, at most this long after
 * the first of it. The plots' data no longer pass this way (the worker draws
 * them); what does (new axes, what was drawn, call records, texts) can wait
 * as long as a frame of the drawing clock.
 */
export const OUTBOX_MS = 50;
export const RETRY_MS = 2000;
/** Statistics, cursor sums and fits are worked out from the whole data this often. */
export const ANALYSIS_MS = 1000;
/** A fit is worked out again at most this often. */
export const FIT_MS = 2000;
