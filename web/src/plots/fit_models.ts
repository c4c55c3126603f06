// The fits a card offers and what a fit answers: shared by the page, the
// feeds' worker and the fit worker (fits.ts, which alone carries the
// minimiser).
export type FitModel = "exponential" | "exponentialIrf" | "gaussian" | "antibunching" | "bunching";

export const FIT_MODELS: { model: FitModel; label: string }[] = [
  { model: "exponential", label: "Exponential decay + background" },
  { model: "exponentialIrf", label: "Decay ⊗ Gaussian response" },
  { model: "gaussian", label: "Gaussian peak + background" },
  { model: "antibunching", label: "g(2) antibunching" },
  { model: "bunching", label: "g(2) bunching" },
];

/** What a fitted number is: a time (ps), counts per bin, or a plain number. */
export type QuantityKind = "time" | "y" | "number";

export interface FitParameter {
  name: string;
  value: number;
  error: number;
  kind: QuantityKind;
}

export interface FitResult {
  model: FitModel;
  parameters: FitParameter[];
  /** The x range fitted, ps. */
  range: [number, number];
  points: number;
  /** Pearson χ² per degree of freedom with the model's own variance (about 1 for a good fit of Poisson counts). */
  reducedChi2: number;
  /** The model over the range, for drawing. */
  curve: { x: Float64Array; y: Float64Array };
  /** The minimiser's own parameters at the optimum: the start of the next fit of the same model on newer data. */
  optimum: number[];
}

export interface FitInput {
  x: ArrayLike<number>;
  y: ArrayLike<number | null>;
  /** Error bar of each y; absent: Poisson counts. */
  errors?: ArrayLike<number>;
  /** The x range to fit (ps); null: all the data. */
  range: [number, number] | null;
  /** Where to start (the last fit's optimum on earlier data of the same card); absent: a guess from the data. */
  start?: number[];
}
