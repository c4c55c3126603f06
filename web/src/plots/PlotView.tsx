// A live plot in two layers. The data are drawn by the feeds' worker on a
// canvas laid over the chart's plot area (an OffscreenCanvas), so that new
// data cost this thread nothing; uPlot draws the axes, grid and legend
// beneath it, and only when the worker posts a new layout (series, labels,
// scales). The chart says its width and zoom range (onView), the plot
// area's size and the mouse's position to the worker.
import { useEffect, useRef } from "preact/hooks";
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import { bestTimeUnit, formatNumber, formatTime, fromPs, tickDigits, tickLabels } from "../units";
import type { View } from "./decimate";
import { cancelDraw, requestDraw } from "./draw_clock";
import type { MeasurementFeed } from "./feed";
import { PALETTE, type PlotLayout } from "./plot_painter";

const HEIGHT = 200;
/** An enlarged card's plot. */
const TALL_HEIGHT = 440;

interface Props {
  feed: MeasurementFeed;
  /** The plot's width in pixel columns and its zoomed x range, whenever either changes. */
  onView?: (view: View) => void;
  /** A click (no drag) on the plot, at this x: places a cursor. */
  onPick?: (x: number) => void;
  /** A zoom asked for from outside the chart (an x range typed in): null shows the whole range. */
  zoomRequest?: { range: [number, number] | null; seq: number };
  /** Set by the plot: composes the chart (title, axes, legend) with the data layer's image into a PNG. */
  exporter?: { current: ((title: string, dataLayer: Blob) => Promise<Blob | null>) | null };
  label: string;
  /** The enlarged card's taller plot. */
  tall?: boolean;
}

/** The chart's axes and grid, the data layer over its plot area, the title above and the legend below, as one PNG. */
async function composeImage(u: uPlot, title: string, dataLayer: Blob): Promise<Blob | null> {
  const axes = u.ctx.canvas;
  const ratio = axes.width / Math.max(1, u.width);
  const top = Math.round(28 * ratio);
  const bottom = Math.round(24 * ratio);
  const out = new OffscreenCanvas(axes.width, axes.height + top + bottom);
  const ctx = out.getContext("2d");
  if (!ctx) return null;
  const style = getComputedStyle(document.documentElement);
  const text = style.getPropertyValue("--text").trim() || "#d6dde6";
  ctx.fillStyle = style.getPropertyValue("--bg-2").trim() || "#131a23";
  ctx.fillRect(0, 0, out.width, out.height);
  ctx.drawImage(axes, 0, top);
  const layer = await createImageBitmap(dataLayer);
  ctx.drawImage(layer, u.bbox.left, top + u.bbox.top, u.bbox.width, u.bbox.height);
  ctx.fillStyle = text;
  ctx.font = `600 ${14 * ratio}px system-ui, sans-serif`;
  ctx.fillText(title, 8 * ratio, 19 * ratio);
  ctx.font = `${12 * ratio}px system-ui, sans-serif`;
  let x = u.bbox.left;
  u.series.slice(1).forEach((series, i) => {
    const label = String(series.label ?? "");
    ctx.fillStyle = PALETTE[i % PALETTE.length];
    ctx.fillRect(x, out.height - bottom / 2 - 2 * ratio, 14 * ratio, 3 * ratio);
    ctx.fillStyle = text;
    ctx.fillText(label, x + 18 * ratio, out.height - bottom / 2 + 4 * ratio);
    x += ctx.measureText(label).width + 36 * ratio;
  });
  return out.convertToBlob({ type: "image/png" });
}

function shapeOf(layout: PlotLayout): string {
  return [
    layout.labels.join("|"),
    layout.xAxis,
    layout.xTitle,
    layout.yLabel,
    layout.step,
    layout.errors,
    layout.logY,
    layout.lanes,
  ].join(";");
}

function timeTicks(_u: uPlot, splits: number[]): string[] {
  const span = Math.max(...splits.map(Math.abs));
  const unit = bestTimeUnit(span);
  const digits = tickDigits(splits);
  return splits.map((v) => `${formatNumber(fromPs(v, unit), digits)} ${unit}`);
}

/** A log axis labels its decades only; the ticks between them stay unlabelled. */
function logTimeTicks(_u: uPlot, splits: number[]): string[] {
  return splits.map((v) =>
    v > 0 && Math.abs(Math.log10(v) - Math.round(Math.log10(v))) < 1e-9 ? formatTime(v, 3) : "",
  );
}

/** Axis colours from the page's theme (dark, or light when the system asks for it). */
function axisColors() {
  const style = getComputedStyle(document.documentElement);
  const grid = style.getPropertyValue("--grid").trim() || "rgba(255,255,255,0.07)";
  const tick = style.getPropertyValue("--tick").trim() || "rgba(255,255,255,0.15)";
  return {
    stroke: style.getPropertyValue("--muted").trim() || "#9aa7b4",
    grid: { stroke: grid, width: 1 },
    ticks: { stroke: tick, width: 1 },
  };
}

const asGiven: uPlot.Range.Function = (_u, min, max) => [min, max];

function buildOptions(
  layout: PlotLayout,
  width: number,
  height: number,
  onZoom: (range: [number, number]) => void,
  onDrawn: (u: uPlot) => void,
  onHover: (u: uPlot) => void,
): uPlot.Options {
  const xValues =
    layout.xAxis === "logtime"
      ? logTimeTicks
      : layout.xAxis === "time"
        ? timeTicks
        : layout.xAxis === "ago"
          ? (_u: uPlot, splits: number[]) => splits.map((v) => `${formatNumber(v, 3)} s`)
          : (_u: uPlot, splits: number[]) => tickLabels(splits);
  return {
    width,
    height,
    pxAlign: false,
    // The worker chooses the scales: they are taken as they come, never ranged again here.
    scales: {
      x: { time: false, auto: false, distr: layout.xAxis === "logtime" ? 3 : 1, range: asGiven },
      y: { auto: false, distr: layout.logY ? 3 : 1, range: asGiven },
    },
    axes: [
      {
        ...axisColors(),
        values: xValues,
        size: 30,
        label: layout.xTitle || undefined,
        labelSize: 16,
        labelFont: "12px system-ui, sans-serif",
      },
      // A log axis hands the ticks between its labelled ones as null: they stay unlabelled. A linear
      // one over a narrow range (count rates near 120 k) needs the digits that tell its ticks apart.
      {
        ...axisColors(),
        label: layout.yLabel,
        labelSize: 18,
        size: 64,
        // Stacked lanes are labelled on the plot itself; a number here would be no trace's level.
        values: layout.lanes
          ? (_u, splits) => splits.map(() => "")
          : layout.logY
            ? (_u, splits) => splits.map((v) => (v === null ? "" : formatNumber(v, 3)))
            : (_u, splits) => tickLabels(splits),
      },
    ],
    // The series carry the legend's labels and colours; their lines are the worker's layer.
    series: [
      {},
      ...layout.labels.map((label, i) => ({
        label,
        stroke: PALETTE[i % PALETTE.length],
        width: 1,
        paths: () => null,
        points: { show: false },
      })),
    ],
    legend: { show: layout.labels.length > 1 || layout.errors, live: false },
    cursor: {
      drag: { x: true, y: false, setScale: false },
      points: { show: false },
      // A double click shows the whole range again (handled below), not uPlot's own reset.
      bind: { dblclick: () => () => null },
    },
    hooks: {
      draw: [onDrawn],
      setCursor: [onHover],
      setSelect: [
        (u: uPlot) => {
          if (u.select.width <= 0) return;
          onZoom([u.posToVal(u.select.left, "x"), u.posToVal(u.select.left + u.select.width, "x")]);
          u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
        },
      ],
    },
  };
}

function columnsOf(width: number): number {
  return Math.floor(width * Math.min(devicePixelRatio, 2));
}

export function PlotView({ feed, onView, onPick, zoomRequest, exporter, label, tall }: Props) {
  const host = useRef<HTMLDivElement>(null);
  const height = useRef(HEIGHT);
  const fitSize = useRef<(() => void) | null>(null);
  useEffect(() => {
    height.current = tall ? TALL_HEIGHT : HEIGHT;
    fitSize.current?.();
  }, [tall]);
  const pick = useRef(onPick);
  pick.current = onPick;
  const zoomTo = useRef<((range: [number, number] | null) => void) | null>(null);
  useEffect(() => {
    if (zoomRequest) zoomTo.current?.(zoomRequest.range);
  }, [zoomRequest?.seq]);
  useEffect(() => {
    const el = host.current!;
    // The data layer: handed to the worker, laid over whichever chart shows the axes.
    const layer = document.createElement("canvas");
    layer.className = "plot-data";
    feed.attachCanvas(layer.transferControlToOffscreen());
    let plot: uPlot | null = null;
    let shape = "";
    let pending: PlotLayout | null = feed.layout.get();
    let range: [number, number] | null = null;
    let area = "";
    let hovered: number | null = null;
    const tellView = () => onView?.({ columns: columnsOf(Math.max(200, el.clientWidth)), range });
    const zoom = (to: [number, number] | null) => {
      range = to;
      tellView();
    };
    zoomTo.current = zoom;
    if (exporter)
      exporter.current = (title, dataLayer) => (plot ? composeImage(plot, title, dataLayer) : Promise.resolve(null));
    // After the axes are drawn: the layer covers the plot area, and the worker learns its size.
    const placeLayer = (u: uPlot) => {
      const { left, top, width, height } = u.over.style;
      Object.assign(layer.style, { left, top, width, height });
      const geometry = { width: Math.round(u.bbox.width), height: Math.round(u.bbox.height), ratio: devicePixelRatio };
      const key = `${geometry.width}x${geometry.height}@${geometry.ratio}`;
      if (key === area) return;
      area = key;
      feed.setGeometry(geometry);
    };
    const hover = (u: uPlot) => {
      const left = u.cursor.left;
      const x = left !== undefined && left >= 0 ? left * devicePixelRatio : null;
      if (x === hovered) return;
      hovered = x;
      feed.hover(x);
    };

    const draw = () => {
      const layout = pending;
      pending = null;
      if (!layout) return;
      const s = shapeOf(layout);
      if (!plot || s !== shape) {
        plot?.destroy();
        // A new chart starts unzoomed.
        if (range) zoom(null);
        plot = new uPlot(
          buildOptions(layout, Math.max(200, el.clientWidth), height.current, zoom, placeLayer, hover),
          [[], ...layout.labels.map(() => [])],
          el,
        );
        plot.over.parentNode!.insertBefore(layer, plot.over);
        // A double click shows the whole range again, and following the data resumes.
        plot.over.addEventListener("dblclick", () => zoom(null));
        // A click that did not drag places a cursor.
        const chartForClicks = plot;
        let downAt = -1;
        plot.over.addEventListener("mousedown", (e) => (downAt = e.offsetX));
        plot.over.addEventListener("click", (e) => {
          if (Math.abs(e.offsetX - downAt) > 2 || !pick.current) return;
          pick.current(chartForClicks.posToVal(e.offsetX, "x"));
        });
        shape = s;
      }
      const chart = plot;
      chart.batch(() => {
        chart.setScale("x", { min: layout.x[0], max: layout.x[1] });
        chart.setScale("y", { min: layout.y[0], max: layout.y[1] });
      });
    };

    const unsubscribe = feed.layout.subscribe((layout) => {
      pending = layout;
      requestDraw(draw);
    });
    if (pending) requestDraw(draw);
    const fit = () => {
      if (el.clientWidth > 0) tellView();
      if (plot && el.clientWidth > 0) plot.setSize({ width: el.clientWidth, height: height.current });
    };
    fitSize.current = fit;
    const resize = new ResizeObserver(fit);
    resize.observe(el);
    return () => {
      unsubscribe();
      cancelDraw(draw);
      resize.disconnect();
      plot?.destroy();
      layer.remove();
      zoomTo.current = null;
      fitSize.current = null;
    };
  }, [feed, onView]);
  return <div class="plot" ref={host} role="img" aria-label={label} />;
}
