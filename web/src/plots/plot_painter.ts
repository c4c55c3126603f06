// Draws a plot's data in the data feeds' worker, on the canvas the page
// handed over (an OffscreenCanvas laid over the chart's plot area): lines or
// steps per series, error bars, and the points under the mouse. The browser
// shows what it draws without the page's own thread, which only draws the
// axes, and only when the layout (series, labels, scales) changes.
import { type Readout, readoutAt } from "./analysis";
import type { Frame, XAxis } from "./frames";
import { type Range, xScale, yExtent, yScale } from "./plot_scales";

export const PALETTE = ["#4fc3f7", "#ffb74d", "#81c784", "#e57373", "#ba68c8", "#fff176", "#4db6ac", "#f06292"];
const ERROR_COLOUR = "rgba(79,195,247,0.55)";
const HOVER_RADIUS = 3;
const CURSOR_COLOURS = ["#ef6c00", "#8e24aa"];
const FIT_COLOUR = "#ff5252";
const EMPTY_TEXT = "#8795a5";

/** Drawn over the data: the two cursors and a fitted curve. */
export interface Overlay {
  cursors: [number, number] | null;
  fit: { x: ArrayLike<number>; y: ArrayLike<number> } | null;
  /** Reference traces, drawn thin under the data. */
  references: { x: ArrayLike<number>; y: ArrayLike<number> }[];
}

export const REFERENCE_COLOURS = ["#b0bec5", "#ce93d8", "#a5d6a7", "#ffcc80"];

/** What the page's chart shows around the data: posted whenever any of it changes. */
export interface PlotLayout {
  labels: string[];
  xAxis: XAxis;
  xTitle: string;
  /** Nothing counted yet: the plot says so instead of drawing an axis no value reaches. */
  empty: boolean;
  yLabel: string;
  step: boolean;
  errors: boolean;
  logY: boolean;
  /** Stacked traces, each in a lane of its own: the y axis numbers no level. */
  lanes: boolean;
  x: Range;
  y: Range;
}

/** The plot area on the page, in device pixels, and the device pixel ratio. */
export interface PlotGeometry {
  width: number;
  height: number;
  ratio: number;
}

/** What a plot drew last: number of points and x extent (the refresh meter and the browser tests read it). */
export interface Drawn {
  points: number;
  first: number;
  last: number;
}

function sameLayout(a: PlotLayout | null, b: PlotLayout): boolean {
  return (
    !!a &&
    a.labels.join("\u0000") === b.labels.join("\u0000") &&
    a.xAxis === b.xAxis &&
    a.xTitle === b.xTitle &&
    a.empty === b.empty &&
    a.yLabel === b.yLabel &&
    a.step === b.step &&
    a.errors === b.errors &&
    a.logY === b.logY &&
    a.lanes === b.lanes &&
    a.x[0] === b.x[0] &&
    a.x[1] === b.x[1] &&
    a.y[0] === b.y[0] &&
    a.y[1] === b.y[1]
  );
}

/** Value to pixel along one axis of `size` pixels; y counts from the bottom. */
function scaler(range: Range, size: number, log: boolean, upwards: boolean): (v: number) => number {
  const t = log ? Math.log10 : (v: number) => v;
  const from = t(range[0]);
  const span = t(range[1]) - from || 1;
  return upwards ? (v) => size - ((t(v) - from) / span) * size : (v) => ((t(v) - from) / span) * size;
}

export class PlotPainter {
  private context: OffscreenCanvasRenderingContext2D | null = null;
  private geometry: PlotGeometry | null = null;
  private frame: Frame | null = null;
  private layout: PlotLayout | null = null;
  /** The mouse's x in the plot area (device pixels), or null. */
  private hover: number | null = null;
  private overlay: Overlay = { cursors: null, fit: null, references: [] };
  /** The values under the mouse as last painted. */
  private readout: Readout | null = null;

  attach(canvas: OffscreenCanvas) {
    this.context = canvas.getContext("2d");
    if (this.geometry) this.setGeometry(this.geometry);
  }

  setGeometry(geometry: PlotGeometry) {
    this.geometry = geometry;
    const canvas = this.context?.canvas;
    if (canvas && (canvas.width !== geometry.width || canvas.height !== geometry.height)) {
      canvas.width = geometry.width;
      canvas.height = geometry.height;
    }
  }

  setHover(x: number | null) {
    this.hover = x;
  }

  /** What the data layer shows now, as a PNG; null before anything was drawn. */
  async image(): Promise<Blob | null> {
    const canvas = this.context?.canvas;
    if (!canvas || !this.paint()) return null;
    return canvas.convertToBlob({ type: "image/png" });
  }

  setOverlay(overlay: Partial<Overlay>) {
    this.overlay = { ...this.overlay, ...overlay };
  }

  /** The values under the mouse when they changed since the last call (null once it left), else undefined. */
  takeReadout(): Readout | null | undefined {
    const { frame, layout, geometry, hover } = this;
    let next: Readout | null = null;
    if (hover !== null && frame && layout && geometry) {
      const t = hover / geometry.width;
      const x =
        layout.xAxis === "logtime"
          ? 10 ** (Math.log10(layout.x[0]) + t * (Math.log10(layout.x[1]) - Math.log10(layout.x[0])))
          : layout.x[0] + t * (layout.x[1] - layout.x[0]);
      next = readoutAt(frame, x);
    }
    const before = this.readout;
    if (before === next || (before && next && before.x === next.x && before.values.join() === next.values.join()))
      return undefined;
    this.readout = next;
    return next;
  }

  /** Takes the frame to draw; answers the new layout when it differs from the last one, else null. */
  show(frame: Frame, zoom: Range | null, logY: boolean): PlotLayout | null {
    this.frame = frame;
    const xLog = frame.xAxis === "logtime";
    const same = this.layout && this.layout.logY === logY && this.layout.xAxis === frame.xAxis;
    const x = xScale(frame, zoom, xLog, same ? this.layout!.x : null) ?? this.layout?.x ?? [0, 1];
    const keep = same ? this.layout!.y : null;
    const extent = yExtent(frame, x, logY);
    // Nothing to draw yet (a g(2) where nothing was counted is no value at all), or counts that are all 0; a scope's levels are never "counts".
    const empty = !frame.step && (!extent || (frame.yLabel.startsWith("counts") && extent[0] === 0 && extent[1] === 0));
    // Stacked lanes keep still, each showing its trace's low and high levels.
    const lanes: Range | null = frame.lanes ? [-0.25, (frame.ys.length - 1) * frame.lanes + 1.25] : null;
    const y: Range = lanes ?? (empty ? (logY ? [1, 10] : [0, 1]) : yScale(keep, extent, logY));
    const layout: PlotLayout = {
      labels: frame.labels,
      xAxis: frame.xAxis,
      xTitle: frame.xTitle ?? "",
      empty,
      yLabel: frame.yLabel,
      step: !!frame.step,
      errors: !!frame.errors,
      logY,
      lanes: !!frame.lanes,
      x,
      y,
    };
    if (sameLayout(this.layout, layout)) return null;
    this.layout = layout;
    return layout;
  }

  /** Draws the newest frame; answers what was drawn, or null when there is nothing to draw on yet. */
  paint(): Drawn | null {
    const { context: ctx, geometry, frame, layout } = this;
    if (!ctx || !geometry || !frame || !layout || geometry.width < 1 || geometry.height < 1) return null;
    const { width, height, ratio } = geometry;
    ctx.clearRect(0, 0, width, height);
    const px = scaler(layout.x, width, layout.xAxis === "logtime", false);
    const py = scaler(layout.y, height, layout.logY, true);
    const usable = (v: number | null | undefined): v is number =>
      v !== null && v !== undefined && Number.isFinite(v) && (!layout.logY || v > 0);
    const { x } = frame;
    // One device pixel or less is drawn as a hairline; a wider line is outlined as a polygon first.
    ctx.lineWidth = 1;
    ctx.lineJoin = "round";
    frame.ys.forEach((ys, s) => {
      ctx.strokeStyle = PALETTE[s % PALETTE.length];
      ctx.beginPath();
      if (frame.bars) {
        // Sparse bins: each a bar from the axis, with nothing drawn between bins that did not count.
        const base = py(layout.logY ? layout.y[0] : 0);
        for (let i = 0; i < x.length; i++) {
          const v = ys[i];
          if (!usable(v)) continue;
          const left = px(x[i]);
          const right = px(x[i] + frame.bars);
          ctx.moveTo(left, base);
          ctx.lineTo(left, py(v));
          ctx.lineTo(right, py(v));
          ctx.lineTo(right, base);
        }
        ctx.stroke();
        return;
      }
      let down = false;
      let lastY = 0;
      for (let i = 0; i < x.length; i++) {
        const v = ys[i];
        if (!usable(v)) {
          // A line breaks at a missing value; a step trace carries its level over it.
          if (!layout.step) down = false;
          continue;
        }
        const X = px(x[i]);
        const Y = py(v);
        if (!down) ctx.moveTo(X, Y);
        else if (layout.step) {
          ctx.lineTo(X, lastY);
          ctx.lineTo(X, Y);
        } else ctx.lineTo(X, Y);
        down = true;
        lastY = Y;
      }
      ctx.stroke();
    });
    if (frame.lanes) this.paintLaneLabels(ctx, frame, py, ratio);
    if (layout.empty) {
      ctx.fillStyle = EMPTY_TEXT;
      ctx.font = `${13 * ratio}px sans-serif`;
      ctx.textAlign = "center";
      ctx.fillText("no counts yet", width / 2, height / 2);
      ctx.textAlign = "start";
    }
    if (frame.errors) this.paintErrors(ctx, frame, px, py, width / ratio);
    this.paintOverlay(ctx, px, py, height, ratio, usable);
    if (this.hover !== null) this.paintHover(ctx, frame, px, py, usable, ratio);
    return { points: x.length, first: x[0], last: x[x.length - 1] };
  }

  /** The fitted curve (dashed) and the two cursors (A solid, B dashed). */
  private paintOverlay(
    ctx: OffscreenCanvasRenderingContext2D,
    px: (v: number) => number,
    py: (v: number) => number,
    height: number,
    ratio: number,
    usable: (v: number | null | undefined) => v is number,
  ) {
    const { fit, cursors, references } = this.overlay;
    if (!fit && !cursors && references.length === 0) return;
    ctx.save();
    references.forEach((r, k) => {
      ctx.strokeStyle = REFERENCE_COLOURS[k % REFERENCE_COLOURS.length];
      ctx.lineWidth = ratio;
      ctx.setLineDash([2 * ratio, 2 * ratio]);
      ctx.beginPath();
      for (let i = 0; i < r.x.length; i++) {
        if (!usable(r.y[i])) continue;
        if (i === 0) ctx.moveTo(px(r.x[i]), py(r.y[i]));
        else ctx.lineTo(px(r.x[i]), py(r.y[i]));
      }
      ctx.stroke();
    });
    if (fit) {
      ctx.strokeStyle = FIT_COLOUR;
      ctx.lineWidth = 2 * ratio;
      ctx.setLineDash([6 * ratio, 3 * ratio]);
      ctx.beginPath();
      let down = false;
      for (let i = 0; i < fit.x.length; i++) {
        if (!usable(fit.y[i])) {
          down = false;
          continue;
        }
        const X = px(fit.x[i]);
        const Y = py(fit.y[i]);
        if (down) ctx.lineTo(X, Y);
        else ctx.moveTo(X, Y);
        down = true;
      }
      ctx.stroke();
    }
    if (cursors) {
      ctx.lineWidth = ratio;
      cursors.forEach((c, k) => {
        ctx.strokeStyle = CURSOR_COLOURS[k];
        ctx.setLineDash(k === 0 ? [] : [4 * ratio, 3 * ratio]);
        const X = Math.round(px(c)) + 0.5;
        ctx.beginPath();
        ctx.moveTo(X, 0);
        ctx.lineTo(X, height);
        ctx.stroke();
        ctx.fillStyle = CURSOR_COLOURS[k];
        ctx.font = `${11 * ratio}px sans-serif`;
        ctx.fillText(k === 0 ? "A" : "B", X + 3 * ratio, 12 * ratio);
      });
    }
    ctx.restore();
  }

  /** Each stacked trace's name at the left end of its lane, in its colour. */
  private paintLaneLabels(
    ctx: OffscreenCanvasRenderingContext2D,
    frame: Frame,
    py: (v: number) => number,
    ratio: number,
  ) {
    ctx.font = `${11 * ratio}px sans-serif`;
    ctx.textBaseline = "bottom";
    frame.labels.forEach((label, k) => {
      ctx.fillStyle = PALETTE[k % PALETTE.length];
      ctx.fillText(label, 4 * ratio, py(k * frame.lanes! + 1) - 2 * ratio);
    });
    ctx.textBaseline = "alphabetic";
  }

  /** An error bar on every few points of the first series, about one per 4 CSS pixels. */
  private paintErrors(
    ctx: OffscreenCanvasRenderingContext2D,
    frame: Frame,
    px: (v: number) => number,
    py: (v: number) => number,
    cssWidth: number,
  ) {
    const err = frame.errors!;
    const ys = frame.ys[0];
    if (!ys || err.length !== ys.length) return;
    const every = Math.max(1, Math.ceil(frame.x.length / (cssWidth / 4)));
    ctx.strokeStyle = ERROR_COLOUR;
    ctx.beginPath();
    for (let i = 0; i < frame.x.length; i += every) {
      const y = ys[i];
      if (y === null || !Number.isFinite(y)) continue;
      const X = px(frame.x[i]);
      ctx.moveTo(X, py(y - err[i]));
      ctx.lineTo(X, py(y + err[i]));
    }
    ctx.stroke();
  }

  /** A dot on each series at the point nearest the mouse. */
  private paintHover(
    ctx: OffscreenCanvasRenderingContext2D,
    frame: Frame,
    px: (v: number) => number,
    py: (v: number) => number,
    usable: (v: number | null | undefined) => v is number,
    ratio: number,
  ) {
    let nearest = -1;
    let distance = Infinity;
    for (let i = 0; i < frame.x.length; i++) {
      const d = Math.abs(px(frame.x[i]) - this.hover!);
      if (d < distance) {
        distance = d;
        nearest = i;
      }
    }
    if (nearest < 0) return;
    frame.ys.forEach((ys, s) => {
      const v = ys[nearest];
      if (!usable(v)) return;
      ctx.beginPath();
      ctx.arc(px(frame.x[nearest]), py(v), HOVER_RADIUS * ratio, 0, 2 * Math.PI);
      ctx.fillStyle = PALETTE[s % PALETTE.length];
      ctx.fill();
    });
  }
}
