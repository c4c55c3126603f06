// A uPlot chart fed by a frame store: frames arrive many times a second and
// are drawn on the page's drawing clock, only the newest one, without
// re-rendering the card. The chart is rebuilt only when the frame's shape
// changes. Frames come reduced to what the plot shows: the chart says its
// width and zoom range (onView), and the data feed reduces to them.
import { useEffect, useRef } from "preact/hooks";
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import type { Store } from "../store";
import { bestTimeUnit, formatNumber, formatTime, fromPs } from "../units";
import type { View } from "./decimate";
import { cancelDraw, requestDraw } from "./draw_clock";
import type { Frame } from "./frames";

export const PALETTE = ["#4fc3f7", "#ffb74d", "#81c784", "#e57373", "#ba68c8", "#fff176", "#4db6ac", "#f06292"];
const HEIGHT = 220;

interface Props {
  frames: Store<Frame | null>;
  logY: boolean;
  /** Called whenever the plot is drawn, with the x values it shows, for the card's refresh-rate meter. */
  onDraw?: (x: ArrayLike<number>) => void;
  /** The plot's width in pixel columns and its zoomed x range, whenever either changes. */
  onView?: (view: View) => void;
  label: string;
}

function shapeOf(frame: Frame, logY: boolean): string {
  return [frame.ys.length, frame.labels.join("|"), frame.xAxis, frame.yLabel, frame.step, !!frame.errors, logY].join(";");
}

function timeTicks(_u: uPlot, splits: number[]): string[] {
  const span = Math.max(...splits.map(Math.abs));
  const unit = bestTimeUnit(span);
  return splits.map((v) => `${formatNumber(fromPs(v, unit), 4)} ${unit}`);
}

/** A log axis labels its decades only; the ticks between them stay unlabelled. */
function logTimeTicks(_u: uPlot, splits: number[]): string[] {
  return splits.map((v) => (v > 0 && Math.abs(Math.log10(v) - Math.round(Math.log10(v))) < 1e-9 ? formatTime(v, 3) : ""));
}

function axisColors() {
  return { stroke: "#9aa7b4", grid: { stroke: "rgba(255,255,255,0.07)", width: 1 }, ticks: { stroke: "rgba(255,255,255,0.15)", width: 1 } };
}

function errorBarsPlugin(errors: () => ArrayLike<number> | undefined): uPlot.Plugin {
  return {
    hooks: {
      draw: (u: uPlot) => {
        const err = errors();
        const xs = u.data[0] as ArrayLike<number>;
        const ys = u.data[1] as ArrayLike<number | null>;
        if (!err || !xs || xs.length === 0 || err.length !== ys.length) return;
        const ctx = u.ctx;
        const every = Math.max(1, Math.ceil(xs.length / (u.bbox.width / (4 * devicePixelRatio))));
        ctx.save();
        ctx.strokeStyle = "rgba(79,195,247,0.55)";
        ctx.lineWidth = 1;
        ctx.beginPath();
        for (let i = 0; i < xs.length; i += every) {
          const y = ys[i];
          if (y === null || !Number.isFinite(y)) continue;
          const px = u.valToPos(xs[i], "x", true);
          ctx.moveTo(px, u.valToPos(y - err[i], "y", true));
          ctx.lineTo(px, u.valToPos(y + err[i], "y", true));
        }
        ctx.stroke();
        ctx.restore();
      },
    },
  };
}

function buildOptions(
  frame: Frame,
  logY: boolean,
  width: number,
  errors: () => ArrayLike<number> | undefined,
  onZoom: (range: [number, number]) => void,
  onDrawn: (u: uPlot) => void,
): uPlot.Options {
  const xValues =
    frame.xAxis === "logtime"
      ? logTimeTicks
      : frame.xAxis === "time"
      ? timeTicks
      : frame.xAxis === "ago"
        ? (_u: uPlot, splits: number[]) => splits.map((v) => `${formatNumber(v, 3)} s`)
        : (_u: uPlot, splits: number[]) => splits.map((v) => formatNumber(v, 4));
  const stepped = uPlot.paths.stepped?.({ align: 1 });
  return {
    width,
    height: HEIGHT,
    pxAlign: false,
    scales: {
      x: { time: false, distr: frame.xAxis === "logtime" ? 3 : 1 },
      y: { distr: logY ? 3 : 1 },
    },
    axes: [
      { ...axisColors(), values: xValues, size: 36 },
      { ...axisColors(), label: frame.yLabel, labelSize: 18, size: 64, values: (_u, splits) => splits.map((v) => formatNumber(v, 3)) },
    ],
    series: [
      {},
      ...frame.labels.map((label, i) => ({
        label,
        stroke: PALETTE[i % PALETTE.length],
        // One device pixel or less is drawn as a hairline; a wider line is outlined as a polygon first, which took
        // four times the main thread's time for a plot of a thousand zigzag points without a GPU.
        width: 1,
        points: { show: false },
        paths: frame.step ? stepped : undefined,
      })),
    ],
    legend: { show: frame.labels.length > 1 || !!frame.errors, live: false },
    cursor: { drag: { x: true, y: false, setScale: true } },
    plugins: frame.errors ? [errorBarsPlugin(errors)] : [],
    hooks: {
      draw: [onDrawn],
      // Called before the zoom is applied: the range is read from the selection.
      setSelect: [(u: uPlot) => u.select.width > 0 && onZoom([u.posToVal(u.select.left, "x"), u.posToVal(u.select.left + u.select.width, "x")])],
    },
  };
}

function positiveOnly(y: ArrayLike<number | null>): (number | null)[] {
  return Array.from(y, (v) => (v !== null && v > 0 ? v : null));
}

function columnsOf(width: number): number {
  return Math.floor(width * Math.min(devicePixelRatio, 2));
}

export function PlotView({ frames, logY, onDraw, onView, label }: Props) {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = host.current!;
    let plot: uPlot | null = null;
    let shape = "";
    let pending: Frame | null = frames.get();
    let errors: ArrayLike<number> | undefined;
    let range: [number, number] | null = null;
    const tellView = () => onView?.({ columns: columnsOf(Math.max(200, el.clientWidth)), range });
    const zoom = (to: [number, number] | null) => {
      range = to;
      tellView();
    };
    // Reported when the canvas is drawn, with the x values it shows.
    const drawn = (u: uPlot) => {
      const x = u.data[0];
      if (x && x.length > 0) onDraw?.(x as ArrayLike<number>);
    };

    const draw = () => {
      const frame = pending;
      pending = null;
      if (!frame) return;
      const width = Math.max(200, el.clientWidth);
      const s = shapeOf(frame, logY);
      if (!plot || s !== shape) {
        plot?.destroy();
        // A new chart starts unzoomed.
        if (range) zoom(null);
        plot = new uPlot(buildOptions(frame, logY, width, () => errors, zoom, drawn), [[]], el);
        // A double click shows the whole range again, and following the data resumes.
        plot.over.addEventListener("dblclick", () => zoom(null));
        shape = s;
      }
      const ys = logY ? frame.ys.map(positiveOnly) : frame.ys;
      errors = frame.errors;
      const data: uPlot.AlignedData = [frame.x as number[], ...(ys as number[][])];
      const zoomed = range;
      if (zoomed) {
        // Data set without resetting the scales is not drawn by itself: the
        // zoomed range set again draws it, with the y range fitted to it.
        const chart = plot;
        chart.batch(() => {
          chart.setData(data, false);
          chart.setScale("x", { min: zoomed[0], max: zoomed[1] });
        });
      } else {
        plot.setData(data);
      }
    };

    const unsubscribe = frames.subscribe((frame) => {
      pending = frame;
      requestDraw(draw);
    });
    if (pending) requestDraw(draw);
    const resize = new ResizeObserver(() => {
      if (el.clientWidth > 0) tellView();
      if (plot && el.clientWidth > 0) plot.setSize({ width: el.clientWidth, height: HEIGHT });
    });
    resize.observe(el);
    return () => {
      unsubscribe();
      cancelDraw(draw);
      resize.disconnect();
      plot?.destroy();
    };
  }, [frames, logY, onView]);
  return <div class="plot" ref={host} role="img" aria-label={label} />;
}
