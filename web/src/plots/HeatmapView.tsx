// The 2-D histogram as a heat map: one canvas pixel block per bin, a
// perceptual colour scale, time ticks on both axes and a colour bar.
import { useEffect, useRef } from "preact/hooks";
import type { Store } from "../store";
import { formatNumber, formatTime } from "../units";
import { cancelDraw, requestDraw } from "./draw_clock";
import type { HeatFrame } from "./frames";

const HEIGHT = 240;
// Stops of a viridis-like scale, dark to bright.
const STOPS = [
  [68, 1, 84],
  [59, 82, 139],
  [33, 145, 140],
  [94, 201, 98],
  [253, 231, 37],
];

function colour(t: number): [number, number, number] {
  const f = Math.min(1, Math.max(0, t)) * (STOPS.length - 1);
  const i = Math.min(STOPS.length - 2, Math.floor(f));
  const u = f - i;
  const a = STOPS[i];
  const b = STOPS[i + 1];
  return [a[0] + (b[0] - a[0]) * u, a[1] + (b[1] - a[1]) * u, a[2] + (b[2] - a[2]) * u];
}

export function HeatmapView({ frames, logScale, onDraw, label }: { frames: Store<HeatFrame | null>; logScale: boolean; onDraw?: () => void; label: string }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const infoRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const canvas = canvasRef.current!;
    let pending = frames.get();
    const draw = () => {
      const frame = pending;
      pending = null;
      if (!frame || frame.rows === 0 || frame.columns === 0) return;
      // One image pixel per bin, scaled up by the canvas without smoothing.
      canvas.width = frame.rows;
      canvas.height = frame.columns;
      const ctx = canvas.getContext("2d")!;
      const image = ctx.createImageData(frame.rows, frame.columns);
      let max = 0;
      for (let i = 0; i < frame.data.length; i++) if (frame.data[i] > max) max = frame.data[i];
      const scale = (v: number) => (max <= 0 ? 0 : logScale ? Math.log1p(Math.max(0, v)) / Math.log1p(max) : v / max);
      for (let r = 0; r < frame.rows; r++) {
        for (let c = 0; c < frame.columns; c++) {
          // Row r is x (stop channel 1), column c is y (stop channel 2), drawn upwards.
          const [red, green, blue] = colour(scale(frame.data[r * frame.columns + c]));
          const p = 4 * ((frame.columns - 1 - c) * frame.rows + r);
          image.data[p] = red;
          image.data[p + 1] = green;
          image.data[p + 2] = blue;
          image.data[p + 3] = 255;
        }
      }
      ctx.putImageData(image, 0, 0);
      if (infoRef.current) {
        const x = frame.x;
        const y = frame.y;
        infoRef.current.textContent = `x ${formatTime(x[0] ?? 0)} … ${formatTime(x[x.length - 1] ?? 0)} · y ${formatTime(y[0] ?? 0)} … ${formatTime(y[y.length - 1] ?? 0)} · max ${formatNumber(max)} counts`;
      }
      onDraw?.();
    };
    const unsubscribe = frames.subscribe((f) => {
      pending = f;
      requestDraw(draw);
    });
    if (pending) requestDraw(draw);
    return () => {
      unsubscribe();
      cancelDraw(draw);
    };
  }, [frames, logScale]);
  return (
    <div class="heatmap">
      <canvas ref={canvasRef} style={{ height: `${HEIGHT}px` }} role="img" aria-label={label} />
      <div class="heatmap-scale" aria-hidden="true">
        <span>0</span>
        <span class="heatmap-bar" />
        <span>max</span>
      </div>
      <div class="muted heatmap-info" ref={infoRef} />
    </div>
  );
}
