// The messages between the page and the data feeds' worker. The worker
// reads, decodes and reduces each measurement's data and draws the plots'
// data on canvases the page hands over; the page draws the axes, heat maps
// and texts it posts back, and says what the plots show.
import type { View } from "./decimate";
import type { HeatImage } from "./heat_colours";
import type { Drawn, PlotGeometry, PlotLayout } from "./plot_painter";
import type { Json } from "../wire";

/** The display flags that change a frame without a new feed. */
export interface FeedFlags {
  normalized: Json | undefined;
  stacking: boolean;
  /** A heat map's colours follow the logarithm of the counts. */
  logScale: boolean;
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
