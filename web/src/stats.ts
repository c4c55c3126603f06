// Draw counts per measurement, read by the benchmark in bench/ through
// window.chronodeStats; counting costs one addition per drawn frame.
export const drawCounts: Record<string, number> = {};

export function countDraw(measurementId: string) {
  drawCounts[measurementId] = (drawCounts[measurementId] ?? 0) + 1;
}

(window as unknown as { chronodeStats: unknown }).chronodeStats = { draws: drawCounts };
