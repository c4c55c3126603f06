// Time units of the instrument: values travel in picoseconds; the page shows
// and takes them in ps, ns, µs, ms or s.
export const TIME_UNITS = ["ps", "ns", "µs", "ms", "s"] as const;
export type TimeUnit = (typeof TIME_UNITS)[number];

export const PS_PER: Record<TimeUnit, number> = { ps: 1, ns: 1e3, µs: 1e6, ms: 1e9, s: 1e12 };

export function toPs(value: number, unit: TimeUnit): number {
  return value * PS_PER[unit];
}

export function fromPs(ps: number, unit: TimeUnit): number {
  return ps / PS_PER[unit];
}

/** The largest unit in which |ps| is at least 1 (ps for zero). */
export function bestTimeUnit(ps: number): TimeUnit {
  const a = Math.abs(ps);
  for (let i = TIME_UNITS.length - 1; i > 0; i--) if (a >= PS_PER[TIME_UNITS[i]]) return TIME_UNITS[i];
  return "ps";
}

/** Shortest readable number: up to `digits` significant digits, no trailing zeros. */
export function formatNumber(value: number, digits = 4): string {
  if (!Number.isFinite(value)) return String(value);
  if (value === 0) return "0";
  const a = Math.abs(value);
  if (a >= 1e6 || a < 1e-3) return value.toExponential(digits - 1).replace(/\.?0+e/, "e");
  return String(Number(value.toPrecision(digits)));
}

/** Significant digits that keep neighbouring ticks distinct however deep the zoom (at least 4). */
export function tickDigits(splits: number[]): number {
  const largest = Math.max(...splits.map(Math.abs));
  const step = splits.length > 1 ? Math.abs(splits[1] - splits[0]) : 0;
  if (!(step > 0) || !(largest > 0)) return 4;
  return Math.min(15, Math.max(4, Math.ceil(Math.log10(largest / step)) + 2));
}

/** The labels of a linear axis's ticks, each told apart from its neighbours. */
export function tickLabels(splits: number[]): string[] {
  const digits = tickDigits(splits);
  return splits.map((v) => formatNumber(v, digits));
}

export function formatTime(ps: number, digits = 4): string {
  const unit = bestTimeUnit(ps);
  return `${formatNumber(fromPs(ps, unit), digits)} ${unit}`;
}

/** A count rate with a metric prefix: 1.23 k/s. */
export function formatRate(perSecond: number): string {
  const a = Math.abs(perSecond);
  const [div, prefix] = a >= 1e9 ? [1e9, "G"] : a >= 1e6 ? [1e6, "M"] : a >= 1e3 ? [1e3, "k"] : [1, ""];
  return `${formatNumber(perSecond / div, 4)} ${prefix}cps`;
}

/** Frequencies in hertz with a metric prefix. */
export function formatHz(hz: number): string {
  const a = Math.abs(hz);
  const [div, prefix] = a >= 1e9 ? [1e9, "G"] : a >= 1e6 ? [1e6, "M"] : a >= 1e3 ? [1e3, "k"] : [1, ""];
  return `${formatNumber(hz / div, 6)} ${prefix}Hz`;
}
