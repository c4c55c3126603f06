// A card's handle on its data feed. The feeds run in one worker
// (feed_worker.ts), which reads, decodes and reduces the data and draws the
// plot's data on a canvas this side hands over; this side tells it what the
// card shows (visible or not, plot area, width and zoom, mouse, display
// flags) and hands back the plot's layout, what was drawn, heat maps, rates,
// failures and the measurement's removal.
// The worker's calls appear in the RPC console like the page's own.
import { log } from "../log";
import { callLog, messageOfErrorPage, online, plainMessage, RpcError } from "../rpc";
import type { View } from "./decimate";
import type { PlotGeometry, PlotLayout } from "./plot_painter";
import { Store } from "../store";
import {
  type AnalysisSettings,
  type FeedFlags,
  type FromWorker,
  NO_ANALYSIS,
  type ReadFailure,
  RETRY_MS,
  type Shown,
  type ToWorker,
} from "./feed_protocol";

export interface FeedEvents {
  frame: (shown: Shown) => void;
  /** A failed read: what failed, or null once reads succeed again. */
  problem: (message: string | null) => void;
  /** The server no longer knows the measurement. */
  gone: () => void;
}

let worker: Worker | null = null;
const listeners = new Map<number, FeedEvents>();
let nextFeed = 1;

function send(message: ToWorker, transfer: Transferable[] = []) {
  feedWorker().postMessage(message, transfer);
}

function describe(failure: ReadFailure): string {
  const detail =
    failure.status === undefined
      ? plainMessage(failure.text)
      : plainMessage(
          new RpcError(failure.status, messageOfErrorPage(failure.text) || `The server answered ${failure.status}.`),
        );
  return `Reading the data failed: ${detail} (trying again every ${RETRY_MS / 1000} s)`;
}

function receive(message: FromWorker) {
  switch (message.kind) {
    case "call": {
      const { call } = message;
      const error = call.error && (call.status === "offline" ? call.error : messageOfErrorPage(call.error));
      if (error && call.status !== "offline") log.warn(`${call.path} ${call.method} failed (${call.status}): ${error}`);
      callLog.add({ ...call, kwargs: {}, error });
      return;
    }
    case "offline":
      online.set(false);
      return;
    case "frame":
      listeners.get(message.feed)?.frame(message.shown);
      return;
    case "problem":
      listeners.get(message.feed)?.problem(message.failure && describe(message.failure));
      return;
    case "gone":
      listeners.get(message.feed)?.gone();
      return;
  }
}

function feedWorker(): Worker {
  if (worker) return worker;
  const started = new Worker(new URL("./feed_worker.ts", import.meta.url), { type: "module" });
  worker = started;
  started.onmessage = (event: MessageEvent<FromWorker[]>) => {
    for (const message of event.data) {
      try {
        receive(message);
      } catch (err) {
        // One card's failure must not lose the other cards' messages of the batch.
        log.error("a message from the data feeds' worker could not be handled", err);
      }
    }
  };
  started.onerror = (event) => log.error("the data feeds' worker failed", event.message);
  const pageState = () =>
    started.postMessage({ kind: "page", hidden: document.hidden, online: online.get() } satisfies ToWorker);
  document.addEventListener("visibilitychange", pageState);
  online.subscribe(pageState);
  pageState();
  return started;
}

export class MeasurementFeed {
  private readonly feed = nextFeed++;
  private running = false;
  private visible = true;
  /** The plot's canvas and area, handed to the worker when the feed starts (a canvas can be handed over only once). */
  private canvas: OffscreenCanvas | null = null;
  private geometry: PlotGeometry | null = null;
  private analysis: AnalysisSettings = NO_ANALYSIS;
  /** The plot's series, labels and scales, as the worker last posted them. */
  readonly layout = new Store<PlotLayout | null>(null);

  constructor(
    private readonly deviceId: string,
    private readonly measurementId: string,
    private readonly pyClassName: string,
    private readonly values: Record<string, unknown>,
    private readonly events: FeedEvents,
  ) {}

  start(flags: FeedFlags, view: View) {
    if (this.running) return;
    this.running = true;
    listeners.set(this.feed, {
      ...this.events,
      frame: (shown) => {
        if (shown.layout) this.layout.set(shown.layout);
        this.events.frame(shown);
      },
    });
    const { deviceId, measurementId, pyClassName, values, visible, feed } = this;
    send({ kind: "open", feed, deviceId, measurementId, pyClassName, values, flags, view, visible });
    if (this.canvas) this.attachCanvas(this.canvas);
    if (this.geometry) this.setGeometry(this.geometry);
    if (this.analysis !== NO_ANALYSIS) this.setAnalysis(this.analysis);
  }

  stop() {
    if (!this.running) return;
    this.running = false;
    listeners.delete(this.feed);
    send({ kind: "close", feed: this.feed });
  }

  setVisible(visible: boolean) {
    this.visible = visible;
    if (this.running) send({ kind: "visible", feed: this.feed, visible });
  }

  /** The plot's width and zoom: the worker reduces the data to them. */
  setView(view: View) {
    if (this.running) send({ kind: "view", feed: this.feed, view });
  }

  setFlags(flags: FeedFlags) {
    if (this.running) send({ kind: "flags", feed: this.feed, flags });
  }

  /** Cursors, fit and display rebinning: worked out and drawn in the worker. */
  setAnalysis(settings: AnalysisSettings) {
    this.analysis = settings;
    if (this.running) send({ kind: "analysis", feed: this.feed, settings });
  }

  /** Asks for the data layer as drawn (answered as a frame's `image`). */
  requestImage() {
    if (this.running) send({ kind: "image", feed: this.feed });
  }

  /** Asks for the current data as a reference trace (answered as a frame's `frozen`). */
  freeze(name: string) {
    if (this.running) send({ kind: "freeze", feed: this.feed, name });
  }

  /** Reads once now (after a change of settings), whatever the period. */
  refresh() {
    if (this.running) send({ kind: "refresh", feed: this.feed });
  }

  /** The canvas over the plot area: the worker draws the data on it from now on. */
  attachCanvas(canvas: OffscreenCanvas) {
    this.canvas = canvas;
    if (!this.running) return;
    this.canvas = null;
    send({ kind: "canvas", feed: this.feed, canvas }, [canvas]);
  }

  /** The plot area's size in device pixels. */
  setGeometry(geometry: PlotGeometry) {
    this.geometry = geometry;
    if (this.running) send({ kind: "geometry", feed: this.feed, geometry });
  }

  /** The mouse's x over the plot area in device pixels, or null. */
  hover(x: number | null) {
    if (this.running) send({ kind: "hover", feed: this.feed, x });
  }
}
