// Fits of a histogram's counts, run in the data feeds' worker: exponential
// decay on a background (the lifetime), from the start of the range, or
// seen through the instrument's response (its offset and width); a
// Gaussian peak on a background (delay and width); and the antibunching and
// bunching g(2) models. Counts are Poisson: the fit minimises least squares
// weighted by the model itself, each pass taking the weights from the last,
// which ends at the Poisson maximum-likelihood estimate (weighting by the
// observed counts instead would bias a lifetime low). The minimiser is the
// Levenberg-Marquardt implementation of ml-levenberg-marquardt; standard
// errors come from the inverse of the Fisher information at the optimum.
// Data with error bars of their own (a normalised correlation) are weighted
// by those, once.
import { levenbergMarquardt } from "ml-levenberg-marquardt";
import { inverse, Matrix } from "ml-matrix";
import type { FitInput, FitModel, FitParameter, FitResult, QuantityKind } from "./fit_models";

export type { FitInput, FitModel, FitParameter, FitResult };

// The minimiser works in ns: the parameters are then of like sizes.
const PS_PER_NS = 1000;
const MAX_RUNS = 40;
const ITERATIONS_PER_RUN = 8;
const CURVE_POINTS = 400;
/** A restarted fit this good (χ²/dof) is kept without trying a fresh guess. */
const RESTART_TRUSTED_CHI2 = 2;
/** The parameters that give a model its shape's width: one that runs to its lower bound means the shape is not in the data. */
const SHAPE_WIDTHS = ["lifetime", "sigma", "time constant"];

interface ModelDef {
  names: string[];
  kinds: QuantityKind[];
  f: (p: number[], t: number) => number;
  grad: (p: number[], t: number) => number[];
  min: number[];
  max: number[];
  guess: (t: Float64Array, y: Float64Array) => number[];
  /** The parameters as reported (a g(2)(0) instead of the depth, FWHM added…), in ps for times. */
  report: (p: number[], cov: Matrix) => FitParameter[];
}

function median(values: ArrayLike<number>): number {
  const sorted = Float64Array.from(values).sort();
  return sorted.length ? sorted[sorted.length >> 1] : 0;
}

function mean(values: ArrayLike<number>, from: number, to: number): number {
  let s = 0;
  let n = 0;
  for (let i = Math.max(0, from); i < Math.min(values.length, to); i++) {
    s += values[i];
    n++;
  }
  return n ? s / n : 0;
}

function argExtreme(y: Float64Array, largest: boolean, smooth = 1): number {
  let best = 0;
  let bestValue = largest ? -Infinity : Infinity;
  for (let i = 0; i < y.length; i++) {
    const v = mean(y, i - smooth, i + smooth + 1);
    if (largest ? v > bestValue : v < bestValue) {
      bestValue = v;
      best = i;
    }
  }
  return best;
}

const sd = (cov: Matrix, k: number) => Math.sqrt(Math.max(0, cov.get(k, k)));
const time = (name: string, ns: number, errNs: number): FitParameter => ({
  name,
  value: ns * PS_PER_NS,
  error: errNs * PS_PER_NS,
  kind: "time",
});

/** Where y first falls below `level` going right from `from` (the x there), or null. */
function crossing(t: Float64Array, y: Float64Array, from: number, level: number, step: 1 | -1): number | null {
  for (let i = from; i >= 0 && i < y.length; i += step) if (y[i] <= level) return t[i];
  return null;
}

function exponential(t0: number): ModelDef {
  // f = B + A·exp(−(t − s)/τ), s the start of the fitted range.
  return {
    names: ["amplitude", "lifetime", "background"],
    kinds: ["y", "time", "y"],
    f: (p, t) => p[2] + p[0] * Math.exp(-(t - t0) / p[1]),
    grad: (p, t) => {
      const d = t - t0;
      const e = Math.exp(-d / p[1]);
      return [e, (p[0] * e * d) / (p[1] * p[1]), 1];
    },
    min: [0, 1e-6, 0],
    max: [Infinity, Infinity, Infinity],
    guess: (t, y) => {
      const n = y.length;
      const background = Math.max(0, mean(y, n - Math.max(3, n >> 3), n));
      const amplitude = Math.max(1e-9, mean(y, 0, 2) - background);
      const fall = crossing(t, y, 0, background + amplitude / Math.E, 1);
      const tau = fall !== null && fall > t[0] ? fall - t[0] : (t[n - 1] - t[0]) / 5;
      return [amplitude, tau, background];
    },
    report: (p, cov) => [
      time("lifetime", p[1], sd(cov, 1)),
      { name: "amplitude", value: p[0], error: sd(cov, 0), kind: "y" },
      { name: "background", value: p[2], error: sd(cov, 2), kind: "y" },
    ],
  };
}

const FWHM_PER_SIGMA = 2 * Math.sqrt(2 * Math.LN2);

/** exp(z²)·erfc(z) for z ≥ 0 (relative error below 1.2e-7), which stays finite where erfc alone underflows. */
function erfcx(z: number): number {
  const t = 1 / (1 + 0.5 * z);
  const poly =
    -1.26551223 +
    t *
      (1.00002368 +
        t *
          (0.37409196 +
            t *
              (0.09678418 +
                t *
                  (-0.18628806 +
                    t * (0.27886807 + t * (-1.13520398 + t * (1.48851587 + t * (-0.82215223 + t * 0.17087277))))))));
  return t * Math.exp(poly);
}

/** The relative step of the numerical derivatives of a model without analytic ones. */
const GRADIENT_STEP = 1e-6;

function numericalGradient(f: (p: number[], t: number) => number): (p: number[], t: number) => number[] {
  return (p, t) =>
    p.map((v, k) => {
      const h = GRADIENT_STEP * (Math.abs(v) + 1e-3);
      const up = p.slice();
      const down = p.slice();
      up[k] = v + h;
      down[k] = v - h;
      return (f(up, t) - f(down, t)) / (2 * h);
    });
}

/**
 * A decay seen through a Gaussian instrument response: the exponential
 * starting at the instrument offset t₀, convolved with a Gaussian of width
 * σ, on a background. It fits the rise as well, so the range may start
 * before the peak. f = B + (A/2)·exp(−d²/2σ²)·erfcx((σ² − τd)/(√2στ)),
 * d = t − t₀ (the erfc written through erfcx so that neither factor
 * overflows).
 */
function decayWithResponse(): ModelDef {
  const f = (p: number[], t: number) => {
    const [amplitude, tau, offset, sigma, background] = p;
    const d = t - offset;
    const z = (sigma * sigma - tau * d) / (Math.SQRT2 * sigma * tau);
    const shape =
      z >= 0
        ? Math.exp(-(d * d) / (2 * sigma * sigma)) * erfcx(z)
        : Math.exp((sigma * sigma - 2 * tau * d) / (2 * tau * tau)) * (2 - Math.exp(-z * z) * erfcx(-z));
    return background + (amplitude / 2) * shape;
  };
  return {
    names: ["amplitude", "lifetime", "offset", "response width", "background"],
    kinds: ["y", "time", "time", "time", "y"],
    f,
    grad: numericalGradient(f),
    min: [0, 1e-6, -Infinity, 1e-4, 0],
    max: [Infinity, Infinity, Infinity, Infinity, Infinity],
    guess: (t, y) => {
      const n = y.length;
      const peak = argExtreme(y, true, 0);
      const background = Math.max(0, Math.min(mean(y, 0, Math.max(2, peak >> 2)), mean(y, n - Math.max(3, n >> 3), n)));
      const amplitude = Math.max(1e-9, y[peak] - background);
      const fall = crossing(t, y, peak, background + amplitude / Math.E, 1);
      const tau = fall !== null && fall > t[peak] ? fall - t[peak] : (t[n - 1] - t[peak]) / 5 || 1;
      const rise = crossing(t, y, peak, background + amplitude / 2, -1) ?? t[0];
      const binWidth = n > 1 ? Math.abs(t[1] - t[0]) : 1;
      return [amplitude, tau, rise, Math.max(binWidth / 2, (t[peak] - rise) / 2), background];
    },
    report: (p, cov) => [
      time("lifetime", p[1], sd(cov, 1)),
      time("offset", p[2], sd(cov, 2)),
      time("response FWHM", p[3] * FWHM_PER_SIGMA, sd(cov, 3) * FWHM_PER_SIGMA),
      { name: "amplitude", value: p[0], error: sd(cov, 0), kind: "y" },
      { name: "background", value: p[4], error: sd(cov, 4), kind: "y" },
    ],
  };
}

const gaussian: ModelDef = {
  // f = B + A·exp(−(t − μ)²/(2σ²))
  names: ["amplitude", "delay", "sigma", "background"],
  kinds: ["y", "time", "time", "y"],
  f: (p, t) => p[3] + p[0] * Math.exp(-((t - p[1]) ** 2) / (2 * p[2] * p[2])),
  grad: (p, t) => {
    const d = t - p[1];
    const e = Math.exp(-(d * d) / (2 * p[2] * p[2]));
    return [e, (p[0] * e * d) / (p[2] * p[2]), (p[0] * e * d * d) / p[2] ** 3, 1];
  },
  min: [0, -Infinity, 1e-9, 0],
  max: [Infinity, Infinity, Infinity, Infinity],
  guess: (t, y) => {
    const background = Math.max(0, median(y));
    const peak = argExtreme(y, true, 0);
    const amplitude = Math.max(1e-9, y[peak] - background);
    const half = background + amplitude / 2;
    const left = crossing(t, y, peak, half, -1) ?? t[0];
    const right = crossing(t, y, peak, half, 1) ?? t[t.length - 1];
    const binWidth = t.length > 1 ? Math.abs(t[1] - t[0]) : 1;
    return [amplitude, t[peak], Math.max(binWidth / 2, (right - left) / FWHM_PER_SIGMA), background];
  },
  report: (p, cov) => [
    time("delay", p[1], sd(cov, 1)),
    time("FWHM", p[2] * FWHM_PER_SIGMA, sd(cov, 2) * FWHM_PER_SIGMA),
    time("sigma", p[2], sd(cov, 2)),
    { name: "amplitude", value: p[0], error: sd(cov, 0), kind: "y" },
    {
      name: "area",
      value: p[0] * p[2] * Math.sqrt(2 * Math.PI),
      error: Math.sqrt(2 * Math.PI) * Math.hypot(p[2] * sd(cov, 0), p[0] * sd(cov, 2)),
      kind: "number",
    },
    { name: "background", value: p[3], error: sd(cov, 3), kind: "y" },
  ],
};

function g2(bunched: boolean): ModelDef {
  // f = N·(1 ∓ a·exp(−|t − τ₀|/τc)): g(2)(0) = 1 ∓ a, in units of the uncorrelated level N.
  const sign = bunched ? 1 : -1;
  return {
    names: ["level", "depth", "time constant", "centre"],
    kinds: ["y", "number", "time", "time"],
    f: (p, t) => p[0] * (1 + sign * p[1] * Math.exp(-Math.abs(t - p[3]) / p[2])),
    grad: (p, t) => {
      const d = t - p[3];
      const e = Math.exp(-Math.abs(d) / p[2]);
      return [
        1 + sign * p[1] * e,
        sign * p[0] * e,
        (sign * p[0] * p[1] * e * Math.abs(d)) / (p[2] * p[2]),
        (sign * p[0] * p[1] * e * Math.sign(d)) / p[2],
      ];
    },
    min: [1e-12, bunched ? 0 : -1, 1e-6, -Infinity],
    max: [Infinity, bunched ? Infinity : 2, Infinity, Infinity],
    guess: (t, y) => {
      const n = y.length;
      const edge = Math.max(2, Math.floor(n / 10));
      const level = Math.max(1e-9, (mean(y, 0, edge) + mean(y, n - edge, n)) / 2);
      const centre = argExtreme(y, bunched, 2);
      const extreme = mean(y, centre - 2, centre + 3);
      const depth = Math.min(bunched ? 10 : 1, Math.max(0.05, Math.abs(extreme / level - 1)));
      const half = level * (1 + (sign * depth) / 2);
      let right = centre;
      while (right < n - 1 && (bunched ? y[right] > half : y[right] < half)) right++;
      const tau = Math.max(
        (t[Math.min(n - 1, right)] - t[centre]) / Math.LN2,
        t.length > 1 ? Math.abs(t[1] - t[0]) : 1,
      );
      return [level, depth, tau, t[centre]];
    },
    report: (p, cov) => [
      { name: "g2(0)", value: 1 + sign * p[1], error: sd(cov, 1), kind: "number" },
      time("time constant", p[2], sd(cov, 2)),
      time("centre", p[3], sd(cov, 3)),
      { name: "level", value: p[0], error: sd(cov, 0), kind: "y" },
    ],
  };
}

function modelDef(model: FitModel, t0: number): ModelDef {
  switch (model) {
    case "exponential":
      return exponential(t0);
    case "exponentialIrf":
      return decayWithResponse();
    case "gaussian":
      return gaussian;
    case "antibunching":
      return g2(false);
    case "bunching":
      return g2(true);
  }
}

function largestIndex(y: ArrayLike<number | null>): number {
  let best = 0;
  for (let i = 1; i < y.length; i++) if ((y[i] ?? -Infinity) > (y[best] ?? -Infinity)) best = i;
  return best;
}

/** The finite points within the range, x in ns. */
function selectPoints(input: FitInput): { t: Float64Array; y: Float64Array; e: Float64Array | null } {
  const t: number[] = [];
  const y: number[] = [];
  const e: number[] = [];
  const [lo, hi] = input.range ?? [-Infinity, Infinity];
  for (let i = 0; i < input.x.length; i++) {
    const x = input.x[i];
    const v = input.y[i];
    if (x < lo || x > hi || v === null || !Number.isFinite(v)) continue;
    if (input.errors) {
      const err = input.errors[i];
      if (!(err > 0)) continue;
      e.push(err);
    }
    t.push(x / PS_PER_NS);
    y.push(v);
  }
  return { t: Float64Array.from(t), y: Float64Array.from(y), e: input.errors ? Float64Array.from(e) : null };
}

/**
 * Fits the model to the data in the range; a text saying why when it cannot.
 * Given the last optimum, the fit starts from its shape (times, depths) with
 * the levels guessed from the data anew: live counts grow many times between
 * fits, and old levels would start the minimiser far off. A restart that
 * fails or fits clearly worse than one from a fresh guess gives way to it.
 */
export function fitHistogram(model: FitModel, input: FitInput): FitResult | string {
  if (!input.start) return fitFrom(model, input, null);
  const restarted = fitFrom(model, input, input.start);
  if (typeof restarted !== "string" && restarted.reducedChi2 < RESTART_TRUSTED_CHI2) return restarted;
  const fresh = fitFrom(model, input, null);
  if (typeof restarted === "string") return fresh;
  return typeof fresh !== "string" && fresh.reducedChi2 < restarted.reducedChi2 ? fresh : restarted;
}

function fitFrom(model: FitModel, input: FitInput, start: number[] | null): FitResult | string {
  // A plain decay is fitted from the largest bin on unless a range is given: the rise before it is no decay.
  const range =
    input.range ?? (model === "exponential" ? [input.x[largestIndex(input.y)] ?? -Infinity, Infinity] : null);
  const { t, y, e } = selectPoints({ ...input, range: range as [number, number] | null });
  const def = modelDef(model, t[0] ?? 0);
  const n = t.length;
  if (n < def.names.length + 2) return `Too few bins in the fit range (${n}) for ${def.names.length} parameters`;
  let total = 0;
  for (const v of y) total += v;
  if (!(total > 0)) return "No counts in the fit range";

  const poisson = !e;
  const guess = def.guess(t, y);
  let params =
    start && start.length === def.names.length && start.every(Number.isFinite)
      ? guess.map((g, k) => (def.kinds[k] === "y" ? g : start[k]))
      : guess;
  // The variance of each point: the model's own (Poisson), or the given error bar squared.
  const floor = Math.max(1e-9, 1e-6 * Math.max(...y));
  const variance = (p: number[]) =>
    Float64Array.from(t, (ti, i) => (poisson ? Math.max(def.f(p, ti), floor) : e![i] * e![i]));
  const index = Float64Array.from({ length: n }, (_, i) => i);
  // Short runs of the minimiser (it stops only on its iteration count), each
  // with the weights of the last: done when a run leaves the parameters put.
  for (let run = 0; run < MAX_RUNS; run++) {
    const sigma = variance(params).map(Math.sqrt);
    const scaled = Float64Array.from(y, (v, i) => v / sigma[i]);
    const before = params;
    const result = levenbergMarquardt({ x: index, y: scaled }, (p) => (i) => def.f(p, t[i]) / sigma[i], {
      initialValues: params,
      minValues: def.min,
      maxValues: def.max,
      damping: 1e-3,
      maxIterations: ITERATIONS_PER_RUN,
      errorTolerance: 1e-12,
      jacobianFunction: (p) => (i) => def.grad(p, t[i]).map((g) => g / sigma[i]),
    });
    params = result.parameterValues;
    if (params.some((v) => !Number.isFinite(v))) return "The fit did not converge";
    if (run > 0 && !params.some((v, k) => Math.abs(v - before[k]) > 1e-6 * (Math.abs(v) + 1e-9))) break;
  }

  // A width or an amplitude that ran down to zero is no peak or decay found, not a result.
  const largest = Math.max(...y);
  const collapsed = def.names.findIndex(
    (name, k) =>
      (SHAPE_WIDTHS.includes(name) && params[k] <= 10 * def.min[k]) ||
      (name === "amplitude" && params[k] <= 1e-6 * largest),
  );
  if (collapsed >= 0)
    return `No ${model === "gaussian" ? "peak" : model.startsWith("exponential") ? "decay" : "dip or bump"} found in the fit range (its ${def.names[collapsed]} ran to zero)`;

  // Fisher information Σ ∇f ∇fᵀ / var at the optimum; its inverse is the covariance.
  const k = params.length;
  const info = Matrix.zeros(k, k);
  const v = variance(params);
  let chi2 = 0;
  for (let i = 0; i < n; i++) {
    const g = def.grad(params, t[i]);
    for (let a = 0; a < k; a++) for (let b = 0; b < k; b++) info.set(a, b, info.get(a, b) + (g[a] * g[b]) / v[i]);
    chi2 += (y[i] - def.f(params, t[i])) ** 2 / v[i];
  }
  let cov: Matrix;
  try {
    cov = inverse(info, true);
  } catch {
    return "The fit's parameters are not determined by these data";
  }
  const curveX = new Float64Array(CURVE_POINTS);
  const curveY = new Float64Array(CURVE_POINTS);
  for (let i = 0; i < CURVE_POINTS; i++) {
    const ti = t[0] + ((t[n - 1] - t[0]) * i) / (CURVE_POINTS - 1);
    curveX[i] = ti * PS_PER_NS;
    curveY[i] = def.f(params, ti);
  }
  return {
    model,
    parameters: def.report(params, cov),
    range: [t[0] * PS_PER_NS, t[n - 1] * PS_PER_NS],
    points: n,
    reducedChi2: chi2 / Math.max(1, n - k),
    optimum: params,
    curve: { x: curveX, y: curveY },
  };
}
