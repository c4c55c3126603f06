// The data feeds' worker: reads each measurement's data (binary replies for
// large arrays), decodes it, builds the frame, reduces it to what its plot
// shows and draws it on the canvas the page handed over, so that the page's
// own thread neither receives nor draws the data: it draws a plot's axes when
// their scales change, and the texts. Rows over an index are
// read already reduced to the plot's width and zoom (getDataForView), so a
// million-bin histogram costs tens of kilobytes a read; a heat map is
// coloured here and posted as an image. The small reads of all feeds go to
// the server together, one request per round. Per feed: at most one
// request in flight, no faster than the period, nothing while the card is
// off screen, the tab hidden or the server not answering.
import { type ClassSpec, classSpec } from "../catalogue";
import { type DataReply, decodeDataReply, decodeText, exchange, type Json, rpcPath, rpcRequest } from "../wire";
import { cursorStats, histogramStats, rebinFrame } from "./analysis";
import { frameForView, type View } from "./decimate";
import { type FitRequest, fitInWorker } from "./fit_client";
import type { FitModel } from "./fit_models";
import { type Frame, rollingEnd } from "./frames";
import { cancelDraw, requestDraw } from "./draw_clock";
import {
  ANALYSIS_MS,
  FIT_MS,
  type AnalysisSettings,
  type CallDone,
  DEFAULT_PERIOD_MS,
  type FeedFlags,
  type FromWorker,
  NO_ANALYSIS,
  OUTBOX_MS,
  REFERENCE_POINTS,
  type ReadFailure,
  RETRY_MS,
  type Shown,
  type ToWorker,
} from "./feed_protocol";
import { colourHeat } from "./heat_colours";
import { PlotPainter } from "./plot_painter";
import {
  buildFrame,
  type Built,
  hasHistogramStats,
  indexMethods,
  rawData,
  readsForView,
  readsInBatch,
  viewRows,
  xValues,
} from "./render";

interface WorkerScope {
  postMessage(messages: FromWorker[], transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<ToWorker>) => void) | null;
}
const scope = self as unknown as WorkerScope;

// Messages to the page wait in an outbox for up to OUTBOX_MS and go as one.
// Each message the page receives is a task on its main thread; a read used to
// post two (its call record and its frame), eight feeds many a second.
const outbox: FromWorker[] = [];
const outboxTransfer: Transferable[] = [];
let outboxTimer: ReturnType<typeof setTimeout> | null = null;

function flushOutbox() {
  outboxTimer = null;
  const messages = outbox.splice(0);
  const transfer = outboxTransfer.splice(0);
  if (messages.length > 0) scope.postMessage(messages, transfer);
}

function post(message: FromWorker, transfer: Transferable[] = []) {
  outbox.push(message);
  outboxTransfer.push(...transfer);
  outboxTimer ??= setTimeout(flushOutbox, OUTBOX_MS);
}

/** What the page last said: a hidden tab or a server that does not answer stops every feed. */
const page = { hidden: false, online: true };
const feeds = new Map<number, Feed>();

/** The server did not answer. */
class Unreachable extends Error {}

/** The server answered with an error, or with a reply that could not be decoded. */
class ReadFailed extends Error {
  constructor(readonly failure: ReadFailure) {
    super(failure.text);
  }
}

async function read(path: string, method: string, poll: boolean, args: unknown[] = []): Promise<DataReply> {
  const startedAt = Date.now();
  const started = performance.now();
  const done = (status: CallDone["status"], binary: boolean, error?: string) =>
    post({
      kind: "call",
      call: { path, method, args, startedAt, duration: performance.now() - started, status, binary, poll, error },
    });
  const reply = await exchange(path, rpcRequest(method, args, {}, true));
  if (!reply.answered) {
    done("offline", false, reply.error);
    throw new Unreachable();
  }
  if (!reply.ok) {
    const text = decodeText(reply.body);
    done(reply.status, false, text);
    throw new ReadFailed({ status: reply.status, text });
  }
  done(reply.status, reply.binary);
  try {
    return decodeDataReply(reply.body, reply.binary);
  } catch (err) {
    throw new ReadFailed({ text: String(err) });
  }
}

// The data reads of all feeds that are due go to the server together, as
// one runMeasurementFunctions call: every request costs the page's own
// thread a few tasks of the browser's loading bookkeeping, whatever its size.
interface BatchedRead {
  call: [string, string, unknown[]];
  resolve: (reply: DataReply) => void;
  reject: (err: unknown) => void;
}
/** Reads due this long after the first of them still go in its batch. */
const BATCH_GATHER_MS = 5;
/** The server answers at most this many calls in one batch; the rest go in the next. */
const BATCH_MAX_CALLS = 1000;
const batch: BatchedRead[] = [];
let batchTimer: ReturnType<typeof setTimeout> | null = null;
let batchInFlight = false;

function readInBatch(measurementId: string, method: string, args: unknown[]): Promise<DataReply> {
  return new Promise((resolve, reject) => {
    batch.push({ call: [measurementId, method, args], resolve, reject });
    armBatch();
  });
}

function armBatch() {
  if (batchInFlight || batchTimer || batch.length === 0) return;
  batchTimer = setTimeout(sendBatch, BATCH_GATHER_MS);
}

async function sendBatch() {
  batchTimer = null;
  const reads = batch.splice(0, BATCH_MAX_CALLS);
  batchInFlight = true;
  try {
    const reply = await read(rpcPath(), "runMeasurementFunctions", true, [reads.map((r) => r.call)]);
    const results =
      reply.kind === "json" && Array.isArray(reply.value) && reply.value.length === reads.length ? reply.value : null;
    if (!results)
      throw new ReadFailed({ text: "The server's answer to the batched reads is not a list of their results." });
    reads.forEach((r, i) => {
      const result = results[i] as { value?: Json; error?: Json } | null;
      // Each read fails or succeeds on its own; an unknown measurement answers null.
      if (result && typeof result === "object" && "error" in result)
        r.reject(new ReadFailed({ text: String(result.error) }));
      else r.resolve({ kind: "json", value: result?.value ?? null });
    });
  } catch (err) {
    for (const r of reads) r.reject(err);
  } finally {
    batchInFlight = false;
    armBatch();
  }
}

function wentOffline() {
  if (!page.online) return;
  page.online = false;
  post({ kind: "offline" });
}

class Feed {
  private running = true;
  private inFlight = false;
  private failing = false;
  private timer = 0;
  private visible: boolean;
  private view: View;
  private readonly measurementId: string;
  private analysis: AnalysisSettings = NO_ANALYSIS;
  /** The whole data the statistics, cursor sums and fits read, when they were last worked out. */
  private lastAnalysis = -Infinity;
  private analysing = false;
  private fitting = false;
  private lastFit: { model: FitModel; optimum: number[] } | null = null;
  private lastFitAt = -Infinity;
  private viewChanged = false;
  private flags: FeedFlags;
  /** The x values, read once before the first data. */
  private index: { index: Float64Array | null; index2: Float64Array | null } | null = null;
  private readonly history: { t: number; rates: number[] }[] = [];
  /** The newest frame (whole, or as the server reduced it) and heat map, kept so that a new zoom, width or colour scale is shown at once. */
  private last: Built | null = null;
  private readonly path: string;
  private readonly values: Record<string, unknown>;
  /** Draws the plot on the page's canvas, on this worker's drawing clock. */
  readonly painter = new PlotPainter();
  readonly paint = () => {
    const drawn = this.painter.paint();
    const readout = this.painter.takeReadout();
    if (drawn || readout !== undefined)
      post({
        kind: "frame",
        feed: this.feed,
        shown: { ...(drawn ? { drawn } : {}), ...(readout !== undefined ? { readout } : {}) },
      });
  };

  constructor(
    private readonly feed: number,
    open: Extract<ToWorker, { kind: "open" }>,
    private readonly spec: ClassSpec,
  ) {
    this.values = open.values;
    this.path = rpcPath(open.deviceId, open.measurementId);
    this.visible = open.visible;
    this.view = open.view;
    this.flags = open.flags;
    this.measurementId = open.measurementId;
  }

  /** The data are read reduced to the view (a new view is read at once); rebinned for display, they are read whole. */
  private get forView(): boolean {
    return readsForView(this.spec) && this.analysis.rebin <= 1;
  }

  /** The data are read together with other feeds' (small replies; large ones come binary, one by one). */
  private get inBatch(): boolean {
    return readsInBatch(this.spec) && (this.forView || !readsForView(this.spec));
  }

  setAnalysis(settings: AnalysisSettings) {
    const before = this.analysis;
    this.analysis = settings;
    this.painter.setOverlay({
      cursors: settings.cursors,
      references: settings.references,
      ...(settings.fit ? {} : { fit: null }),
    });
    if (before.rebin !== settings.rebin) {
      // Rebinned data are read whole; back at 1 the reduced reads resume.
      this.last = null;
      this.schedule(0);
    } else this.send(false);
    this.lastAnalysis = -Infinity;
    void this.analyse();
  }

  close() {
    this.running = false;
    clearTimeout(this.timer);
    cancelDraw(this.paint);
  }

  setVisible(visible: boolean) {
    this.visible = visible;
    if (visible) this.schedule(0);
  }

  setView(view: View) {
    const before = this.view;
    this.view = view;
    if (!this.forView) return this.send(false);
    if (
      view.columns === before.columns &&
      view.range?.[0] === before.range?.[0] &&
      view.range?.[1] === before.range?.[1]
    )
      return;
    // What the server sent was reduced for the old view: read the new one now (or as soon as the read under way ends).
    this.viewChanged = true;
    if (!this.inFlight) this.schedule(0);
  }

  setFlags(flags: FeedFlags) {
    const logChanged = flags.logScale !== this.flags.logScale;
    this.flags = flags;
    if (!logChanged) return;
    // A heat map is coloured again, a plot's y axis changes at once.
    if (this.last?.heat) this.post({ ...this.heatImage() });
    if (this.last?.frame) this.send(false);
  }

  schedule(delay: number) {
    clearTimeout(this.timer);
    if (!this.running) return;
    this.timer = self.setTimeout(() => this.poll(), delay);
  }

  private canPoll(): boolean {
    return this.running && this.visible && !page.hidden && page.online;
  }

  private async readIndex() {
    const [first, second] = indexMethods(this.spec);
    // A class without such an operation (or one that fails) draws against bin numbers.
    const one = (method: string | undefined) =>
      method
        ? read(this.path, method, false).then(xValues, (err) =>
            err instanceof ReadFailed ? null : Promise.reject(err),
          )
        : Promise.resolve(null);
    const [index, index2] = await Promise.all([one(first), one(second)]);
    this.index = { index, index2 };
  }

  private async poll() {
    if (this.inFlight || !this.canPoll()) return;
    this.inFlight = true;
    const started = performance.now();
    let next = DEFAULT_PERIOD_MS;
    try {
      const built = this.forView ? await this.readForView() : await this.readWhole();
      if (!built) return;
      if (this.failing) post({ kind: "problem", feed: this.feed, failure: null });
      this.failing = false;
      this.last = built;
      this.send(true);
      if (performance.now() - this.lastAnalysis >= this.analysisPeriod()) void this.analyse();
    } catch (err) {
      if (!this.running) return;
      if (err instanceof Unreachable) {
        wentOffline();
      } else {
        this.failing = true;
        post({
          kind: "problem",
          feed: this.feed,
          failure: err instanceof ReadFailed ? err.failure : { text: String(err) },
        });
      }
      next = RETRY_MS;
    } finally {
      this.inFlight = false;
    }
    if (this.viewChanged && next === DEFAULT_PERIOD_MS) next = 0;
    this.schedule(Math.max(0, next - (performance.now() - started)));
  }

  private readData(method: string, args: unknown[]): Promise<DataReply> {
    return this.inBatch ? readInBatch(this.measurementId, method, args) : read(this.path, method, true, args);
  }

  /** The measurement is gone when the server answers null: the feed stops, and the page is told. */
  private gone(reply: DataReply): boolean {
    if (!this.running) return true;
    if (reply.kind !== "json" || reply.value !== null) return false;
    this.running = false;
    post({ kind: "gone", feed: this.feed });
    return true;
  }

  private async readWhole(): Promise<Built | null> {
    if (!this.index) await this.readIndex();
    const reply = await this.readData("getData", []);
    if (this.gone(reply)) return null;
    return buildFrame(
      rawData(reply),
      { spec: this.spec, values: this.values, ...this.index!, ...this.flags },
      this.history,
    );
  }

  private async readForView(): Promise<Built | null> {
    const { columns, range } = this.view;
    this.viewChanged = false;
    // The server's x of a counter starts at its oldest bin; the plot's ends at 0 with the newest.
    const shift = this.spec.plot === "timeTrace" ? rollingEnd(this.values) : 0;
    const reply = await this.readData("getDataForView", [
      columns,
      range ? range[0] + shift : null,
      range ? range[1] + shift : null,
    ]);
    if (this.gone(reply)) return null;
    const rows = viewRows(reply);
    if (!rows) throw new ReadFailed({ text: "The reduced data reply has no row of x values." });
    // The x values came with the points: the index is the reply's own first row.
    return buildFrame(
      { numeric: rows.data, json: null },
      { spec: this.spec, values: this.values, index: rows.x, index2: null, ...this.flags },
      this.history,
    );
  }

  /**
   * Statistics, cursor sums and a fit from the whole data: the frame itself
   * when it came whole, else a whole read of its own (binary), with the
   * capture duration.
   */
  private async analyse() {
    const stats = hasHistogramStats(this.spec);
    const wanted = stats || this.analysis.cursors || this.analysis.fit;
    if (!wanted || this.analysing || !this.canPoll() || !this.last?.frame) return;
    this.analysing = true;
    this.lastAnalysis = performance.now();
    try {
      const [frame, duration] = await Promise.all([
        this.forView && !this.viewIsWhole() ? this.readWholeFrame() : Promise.resolve(this.last.frame),
        stats
          ? readInBatch(this.measurementId, "getCaptureDuration", []).then(
              (r) => (r.kind === "json" && typeof r.value === "number" ? r.value : null),
              () => null,
            )
          : Promise.resolve(null),
      ]);
      if (!frame || !this.running) return;
      const k = Math.min(Math.max(0, this.analysis.series), frame.ys.length - 1);
      const ys = frame.ys[k];
      if (!ys) return;
      const { cursors, fit } = this.analysis;
      this.post({
        analysis: {
          stats: stats ? histogramStats(frame.x, ys, duration) : null,
          cursor: cursors ? cursorStats(frame.x, ys, cursors[0], cursors[1]) : null,
          yLabel: frame.yLabel,
          seriesLabels: frame.labels,
        },
        ...(fit ? {} : { fit: null }),
      });
      // A fit is worked out again every FIT_MS at most: it costs far more than the statistics.
      if (fit && !this.fitting && performance.now() - this.lastFitAt >= FIT_MS) void this.fit(frame, k);
    } catch {
      // The plot's own reads report failures; the numbers wait for the next round.
    } finally {
      this.analysing = false;
    }
  }

  postImage(image: Blob) {
    this.post({ image });
  }

  /** The current data as a reference trace: whole, or reduced to its shape when long. */
  async freeze(name: string) {
    const frame = this.forView ? await this.readWholeFrame().catch(() => null) : (this.last?.frame ?? null);
    if (!frame) return;
    const series = Math.min(this.analysis.series, frame.ys.length - 1);
    const one = frameForView(
      { ...frame, ys: [frame.ys[series]], errors: undefined },
      { columns: REFERENCE_POINTS / 2, range: null },
    );
    this.post({
      frozen: {
        name,
        x: Array.from(one.x),
        y: Array.from(one.ys[0], (v) => (v === null || !Number.isFinite(v) ? 0 : v)),
      },
    });
  }

  /** The reduced read came back whole: every bin, unzoomed (few bins for the plot's width). */
  private viewIsWhole(): boolean {
    const bins = Number(this.values.n_bins);
    return this.view.range === null && bins > 0 && this.last?.frame?.x.length === bins;
  }

  /** Large data read whole for the numbers cost the server and the page in proportion: they are read less often. */
  private analysisPeriod(): number {
    const bins = Number(this.values.n_bins) * Math.max(1, Number(this.values.n_histograms) || 1);
    return this.forView && !this.viewIsWhole() && bins > 5_000 ? ANALYSIS_MS * Math.min(10, bins / 5_000) : ANALYSIS_MS;
  }

  private async readWholeFrame(): Promise<Frame | null> {
    if (!this.index) await this.readIndex();
    const reply = await read(this.path, "getData", true);
    if (this.gone(reply)) return null;
    return (
      buildFrame(rawData(reply), { spec: this.spec, values: this.values, ...this.index!, ...this.flags }, []).frame ??
      null
    );
  }

  /** The fit runs in a worker of its own: a slow fit holds up no plot. */
  private async fit(frame: Frame, series: number) {
    const { fit: model, cursors } = this.analysis;
    if (!model) return;
    this.fitting = true;
    this.lastFitAt = performance.now();
    const request: FitRequest = {
      model,
      x: Float64Array.from(frame.x),
      y: Float64Array.from(frame.ys[series], (v) => (v === null ? NaN : v)),
      errors: frame.errors && series === 0 ? Float64Array.from(frame.errors) : undefined,
      range: cursors ? [Math.min(...cursors), Math.max(...cursors)] : null,
      start: this.lastFit?.model === model ? this.lastFit.optimum : undefined,
    };
    try {
      const result = await fitInWorker(request);
      if (!this.running || this.analysis.fit !== model) return;
      this.painter.setOverlay({ fit: typeof result === "string" ? null : result.curve });
      requestDraw(this.paint);
      if (typeof result === "string") this.post({ fit: result });
      else {
        this.lastFit = { model, optimum: result.optimum };
        const { curve: _drawnHere, optimum: _startOfNext, ...summary } = result;
        this.post({ fit: summary });
      }
    } finally {
      this.fitting = false;
    }
  }

  /**
   * Shows the frame reduced to the view: drawn here with the next frame of
   * the drawing clock, its layout posted when it changed. A heat map's image
   * and the count rates go to the page with new data only.
   */
  private send(newData: boolean) {
    const last = this.last;
    if (!last) return;
    const shown: Shown = {};
    if (last.frame) {
      const shownFrame = rebinFrame(last.frame, this.analysis.rebin, last.frame.yLabel !== "counts");
      const layout = this.painter.show(frameForView(shownFrame, this.view), this.view.range, this.flags.logScale);
      if (layout) shown.layout = layout;
      requestDraw(this.paint);
    }
    if (newData && last.rates) shown.rates = last.rates;
    if (newData && last.heat) Object.assign(shown, this.heatImage());
    if (shown.layout || shown.rates || shown.heat) this.post(shown);
  }

  private heatImage(): Pick<Shown, "heat"> {
    const heat = this.last?.heat;
    if (!heat) return {};
    // The bins stay here for a change of colour scale; the axes go as copies.
    return {
      heat: { ...colourHeat(heat, this.flags.logScale), x: Float64Array.from(heat.x), y: Float64Array.from(heat.y) },
    };
  }

  private post(shown: Shown) {
    // A heat map's arrays are fresh (never views of what is kept here): they are handed over, not copied.
    const transfer: Transferable[] = [];
    if (shown.heat)
      for (const a of [shown.heat.rgba, shown.heat.x, shown.heat.y])
        if (ArrayBuffer.isView(a)) transfer.push(a.buffer as ArrayBuffer);
    post({ kind: "frame", feed: this.feed, shown }, transfer);
  }
}

function wakeAll() {
  for (const feed of feeds.values()) feed.schedule(0);
}

scope.onmessage = ({ data: message }) => {
  switch (message.kind) {
    case "open": {
      const spec = classSpec(message.pyClassName);
      if (!spec) return;
      feeds.get(message.feed)?.close();
      const feed = new Feed(message.feed, message, spec);
      feeds.set(message.feed, feed);
      feed.schedule(0);
      return;
    }
    case "close":
      feeds.get(message.feed)?.close();
      feeds.delete(message.feed);
      return;
    case "visible":
      feeds.get(message.feed)?.setVisible(message.visible);
      return;
    case "view":
      feeds.get(message.feed)?.setView(message.view);
      return;
    case "flags":
      feeds.get(message.feed)?.setFlags(message.flags);
      return;
    case "analysis":
      feeds.get(message.feed)?.setAnalysis(message.settings);
      return;
    case "image": {
      const feed = feeds.get(message.feed);
      void feed?.painter.image().then((image) => image && feed.postImage(image));
      return;
    }
    case "freeze":
      void feeds.get(message.feed)?.freeze(message.name);
      return;
    case "refresh":
      feeds.get(message.feed)?.schedule(0);
      return;
    case "canvas":
      feeds.get(message.feed)?.painter.attach(message.canvas);
      return;
    case "geometry":
    case "hover": {
      const feed = feeds.get(message.feed);
      if (!feed) return;
      if (message.kind === "geometry") feed.painter.setGeometry(message.geometry);
      else feed.painter.setHover(message.x);
      requestDraw(feed.paint);
      return;
    }
    case "page": {
      const wasStopped = page.hidden || !page.online;
      page.hidden = message.hidden;
      page.online = message.online;
      if (wasStopped && !page.hidden && page.online) wakeAll();
      return;
    }
  }
};
