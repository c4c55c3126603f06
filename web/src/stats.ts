// Draw counts per measurement, and what each plot drew last (number of
// points and its x extent), read by the benchmark in bench/ and the browser
// tests through window.chronodeStats; each costs a few assignments per draw.
export const drawCounts: Record<string, number> = {};
export const lastDrawn: Record<string, { points: number; first: number; last: number }> = {};

export function countDraw(measurementId: string, drawn?: { points: number; first: number; last: number }) {
  drawCounts[measurementId] = (drawCounts[measurementId] ?? 0) + 1;
  if (drawn) lastDrawn[measurementId] = drawn;
}

(window as unknown as { chronodeStats: unknown }).chronodeStats = { draws: drawCounts, drawn: lastDrawn };
