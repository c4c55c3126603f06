// The 2-D histogram as a heat map: one canvas pixel block per bin, coloured
// by the data feeds' worker (heat_colours.ts), with the axes' extents and a
// colour bar.
import { useEffect, useRef } from "preact/hooks";
import type { Store } from "../store";
import { formatNumber, formatTime } from "../units";
import { cancelDraw, requestDraw } from "./draw_clock";
import type { HeatImage } from "./heat_colours";

const HEIGHT = 240;

export function HeatmapView({
  frames,
  onDraw,
  label,
}: {
  frames: Store<HeatImage | null>;
  onDraw?: () => void;
  label: string;
}) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const infoRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const canvas = canvasRef.current!;
    let pending = frames.get();
    const draw = () => {
      const frame = pending;
      pending = null;
      if (!frame || frame.width === 0 || frame.height === 0) return;
      // One image pixel per bin, scaled up by the canvas without smoothing.
      canvas.width = frame.width;
      canvas.height = frame.height;
      canvas.getContext("2d")!.putImageData(new ImageData(frame.rgba, frame.width, frame.height), 0, 0);
      if (infoRef.current) {
        const x = frame.x;
        const y = frame.y;
        infoRef.current.textContent = `x ${formatTime(x[0] ?? 0)} … ${formatTime(x[x.length - 1] ?? 0)} · y ${formatTime(y[0] ?? 0)} … ${formatTime(y[y.length - 1] ?? 0)} · max ${formatNumber(frame.max)} counts`;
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
  }, [frames]);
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
