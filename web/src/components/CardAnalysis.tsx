// The numbers of a card's plot: the values under the mouse, two cursors
// with Δx, sum and mean between them, the running statistics of a
// histogram, a fit between the cursors, and display rebinning and x range.
// All are worked out in the feeds' worker from the whole data; this side
// shows them and says what the user chose.
import { useState } from "preact/hooks";
import type { CursorStats, HistogramStats, Readout } from "../plots/analysis";
import type { AnalysisSettings, AnalysisShown, FitSummary } from "../plots/feed_protocol";
import { FIT_MODELS, type FitModel, type FitParameter } from "../plots/fit_models";
import type { XAxis } from "../plots/frames";
import { REFERENCE_COLOURS } from "../plots/plot_painter";
import type { ReferenceTrace } from "../model";
import type { PlotLayout } from "../plots/plot_painter";
import { type Store, useStore } from "../store";
import { formatNumber, formatRate, formatTime, fromPs, PS_PER, TIME_UNITS, type TimeUnit, toPs } from "../units";

export const REBIN_FACTORS = [1, 2, 4, 5, 8, 10, 16, 20, 50, 100];
const SHOWN_PARAMETERS = 3;

/** An x value in the plot's own units: times auto-prefixed. */
export function formatX(x: number, axis: XAxis | undefined): string {
  if (axis === "time" || axis === "logtime") return formatTime(x, 5);
  if (axis === "ago") return `${formatNumber(x, 4)} s`;
  return formatNumber(x, 6);
}

/** A y value with the plot's y unit ("12 counts", "0.98 g(2)"). */
export function formatY(y: number | null, unit: string): string {
  if (y === null) return "–";
  if (unit === "normalised") return `${formatNumber(y, 4)} g(2)`;
  return `${formatNumber(y, 5)} ${unit}`;
}

/** A value with its standard error, both to the error's second significant digit. */
export function formatWithError(value: number, error: number): string {
  if (!(error > 0) || !Number.isFinite(error)) return `${formatNumber(value, 5)} ± –`;
  const decimals = Math.min(12, Math.max(0, 1 - Math.floor(Math.log10(error))));
  return `${value.toFixed(decimals)} ± ${error.toFixed(decimals)}`;
}

function formatParameter(p: FitParameter, yUnit: string): string {
  if (p.kind === "time") {
    const unit: TimeUnit = TIME_UNITS.find((u) => Math.abs(p.value) < 1000 * PS_PER[u]) ?? "s";
    return `${formatWithError(fromPs(p.value, unit), fromPs(p.error, unit))} ${unit}`;
  }
  const suffix = p.kind === "y" && yUnit !== "normalised" ? ` ${yUnit}` : "";
  return `${formatWithError(p.value, p.error)}${suffix}`;
}

interface Props {
  settings: AnalysisSettings;
  onChange: (settings: AnalysisSettings) => void;
  /** Which cursor the arrows and a click move. */
  active: 0 | 1;
  onActive: (active: 0 | 1) => void;
  layout: Store<PlotLayout | null>;
  shown: Store<AnalysisShown | null>;
  fit: Store<FitSummary | string | null>;
  /** Histogram-like: statistics, fits and rebinning apply. */
  histogram: boolean;
}

export function CardAnalysis(props: Props) {
  const layout = useStore(props.layout);
  const { settings } = props;
  const yUnit = layout?.yLabel ?? "counts";
  const set = (change: Partial<AnalysisSettings>) => props.onChange({ ...settings, ...change });
  const toggleCursors = () => {
    if (settings.cursors) return set({ cursors: null });
    const [lo, hi] = layout?.x ?? [0, 1];
    // Around the largest peak when there is one (from just before it to well into its tail), else the middle third.
    const peak = props.shown.get()?.stats?.peak;
    if (peak && peak.fwhm && layout?.xAxis === "time") {
      set({ cursors: [Math.max(lo, peak.x - 2 * peak.fwhm), Math.min(hi, peak.x + 8 * peak.fwhm)] });
    } else set({ cursors: [lo + (hi - lo) / 3, lo + (2 * (hi - lo)) / 3] });
  };
  return (
    <div class="card-analysis">
      <div class="analysis-tools" role="group" aria-label="Cursors and fit">
        <button
          class={`small ${settings.cursors ? "on" : ""}`}
          aria-pressed={Boolean(settings.cursors)}
          onClick={toggleCursors}
          title="Two cursors: click the plot to place the chosen one, or focus the plot and use ← → (Shift: faster), a and b to choose"
        >
          Cursors
        </button>
        {settings.cursors && (
          <span class="cursor-picks" role="radiogroup" aria-label="Cursor moved by click and arrows">
            {(["A", "B"] as const).map((name, k) => (
              <button
                class={`small cursor-${name} ${props.active === k ? "on" : ""}`}
                role="radio"
                aria-checked={props.active === k}
                onClick={() => props.onActive(k as 0 | 1)}
              >
                {name} {formatX(settings.cursors![k], layout?.xAxis)}
              </button>
            ))}
          </span>
        )}
        <CursorLine shown={props.shown} layout={layout} yUnit={yUnit} />
        {props.histogram && (
          <label class="check">
            Fit
            <select
              aria-label="Fit model"
              value={settings.fit ?? ""}
              onChange={(e) => set({ fit: (e.currentTarget.value || null) as FitModel | null })}
            >
              <option value="">none</option>
              {FIT_MODELS.map((m) => (
                <option value={m.model}>{m.label}</option>
              ))}
            </select>
          </label>
        )}
        {props.histogram && (
          <SeriesPick shown={props.shown} settings={settings} onSeries={(series) => set({ series })} />
        )}
        {props.histogram && (
          <label
            class="check"
            title="Adds neighbouring bins for display only: the measurement and its counts stay as they are"
          >
            Display bins ×
            <select
              aria-label="Display rebinning"
              value={String(settings.rebin)}
              onChange={(e) => set({ rebin: Number(e.currentTarget.value) })}
            >
              {REBIN_FACTORS.map((k) => (
                <option value={String(k)}>{k === 1 ? "1 (as measured)" : String(k)}</option>
              ))}
            </select>
          </label>
        )}
      </div>
      {props.histogram && <StatsLine shown={props.shown} layout={layout} yUnit={yUnit} />}
      {settings.fit && <FitLine fit={props.fit} yUnit={yUnit} cursors={settings.cursors} layout={layout} />}
    </div>
  );
}

/** The values under the mouse, shown over the plot's top right corner. */
export function ReadoutLine({
  readout,
  layout: layoutStore,
}: {
  readout: Store<Readout | null>;
  layout: Store<PlotLayout | null>;
}) {
  const r = useStore(readout);
  const layout = useStore(layoutStore);
  return (
    r && (
      <div class="readout" aria-label="Values under the mouse" aria-live="off">
        <span>x {formatX(r.x, layout?.xAxis)}</span>
        {r.values.map((v, i) => (
          <span>
            {layout && layout.labels.length > 1 ? `${layout.labels[i]}: ` : ""}
            {formatY(v, layout?.yLabel ?? "")}
          </span>
        ))}
      </div>
    )
  );
}

function CursorLine({
  shown,
  layout,
  yUnit,
}: {
  shown: Store<AnalysisShown | null>;
  layout: PlotLayout | null;
  yUnit: string;
}) {
  const cursor: CursorStats | null = useStore(shown)?.cursor ?? null;
  if (!cursor) return null;
  const dx =
    layout?.xAxis === "time" || layout?.xAxis === "logtime" ? formatTime(cursor.dx, 5) : formatNumber(cursor.dx, 5);
  return (
    <span class="cursor-stats" aria-label="Between the cursors">
      Δx {dx} · sum {formatY(cursor.sum, yUnit)} · mean {formatY(cursor.mean, yUnit)} · {cursor.bins} bins
    </span>
  );
}

function SeriesPick({
  shown,
  settings,
  onSeries,
}: {
  shown: Store<AnalysisShown | null>;
  settings: AnalysisSettings;
  onSeries: (series: number) => void;
}) {
  const labels = useStore(shown)?.seriesLabels ?? [];
  if (labels.length < 2) return null;
  return (
    <label class="check">
      Numbers of
      <select
        aria-label="Series the numbers read"
        value={String(settings.series)}
        onChange={(e) => onSeries(Number(e.currentTarget.value))}
      >
        {labels.map((l, i) => (
          <option value={String(i)}>{l}</option>
        ))}
      </select>
    </label>
  );
}

function StatsLine({
  shown,
  layout,
  yUnit,
}: {
  shown: Store<AnalysisShown | null>;
  layout: PlotLayout | null;
  yUnit: string;
}) {
  const stats: HistogramStats | null = useStore(shown)?.stats ?? null;
  if (!stats) return <div class="stats muted">Statistics follow with the data.</div>;
  const { peak } = stats;
  const counts = yUnit === "counts";
  return (
    <div class="stats" aria-label="Statistics">
      <span>
        {counts ? "total" : "sum"} <b>{formatNumber(stats.total, 6)}</b>
        {counts ? " counts" : ""}
      </span>
      <span>integration {stats.durationPs !== null ? <b>{formatTime(stats.durationPs, 4)}</b> : "–"}</span>
      {counts && <span>mean rate {stats.rate !== null ? <b>{formatRate(stats.rate)}</b> : "–"}</span>}
      {peak && (
        <span>
          peak at <b>{formatX(peak.x, layout?.xAxis)}</b> ({formatY(peak.height, yUnit)}), FWHM{" "}
          {peak.fwhm !== null ? <b>{formatX(peak.fwhm, layout?.xAxis === "logtime" ? "time" : layout?.xAxis)}</b> : "–"}
          , area {peak.area !== null ? <b>{formatNumber(peak.area, 5)}</b> : "–"}
        </span>
      )}
    </div>
  );
}

function FitLine({
  fit,
  yUnit,
  cursors,
  layout,
}: {
  fit: Store<FitSummary | string | null>;
  yUnit: string;
  cursors: [number, number] | null;
  layout: PlotLayout | null;
}) {
  const result = useStore(fit);
  if (!result) return <div class="fit-result muted">Fitting…</div>;
  if (typeof result === "string")
    return (
      <div class="fit-result field-problem" role="status">
        {result}
      </div>
    );
  return (
    <div
      class="fit-result"
      aria-label="Fit result"
      title={result.parameters.map((p) => `${p.name} ${formatParameter(p, yUnit)}`).join("\n")}
    >
      {/* The first parameters are the ones read off (lifetime, delay and width, g2(0)); the rest sit in the tooltip. */}
      {result.parameters.slice(0, SHOWN_PARAMETERS).map((p) => (
        <span data-parameter={p.name}>
          {p.name} <b>{formatParameter(p, yUnit)}</b>
        </span>
      ))}
      <span class="muted">
        χ²/dof {formatNumber(result.reducedChi2, 3)} · {result.points} bins{" "}
        {cursors ? "between the cursors" : "(whole range)"} {formatX(result.range[0], layout?.xAxis)} –{" "}
        {formatX(result.range[1], layout?.xAxis)}
      </span>
    </div>
  );
}

export function DisplayControls(props: {
  onZoom: (range: [number, number] | null) => void;
  onRecreate: () => void;
  timeAxis: boolean;
}) {
  const [from, setFrom] = useState("");
  const [to, setTo] = useState("");
  const [unit, setUnit] = useState<TimeUnit>("ns");
  const scale = (text: string) => (props.timeAxis ? toPs(Number(text), unit) : Number(text));
  const lo = scale(from);
  const hi = scale(to);
  const rangeValid = from.trim() !== "" && to.trim() !== "" && Number.isFinite(lo) && Number.isFinite(hi) && lo < hi;
  return (
    <form
      class="display-controls"
      aria-label="Display"
      onSubmit={(e) => {
        e.preventDefault();
        if (rangeValid) props.onZoom([lo, hi]);
      }}
    >
      <label class="check">
        x from
        <input
          class="range-input"
          aria-label="Display x from"
          type="number"
          step="any"
          value={from}
          onInput={(e) => setFrom(e.currentTarget.value)}
        />
      </label>
      <label class="check">
        to
        <input
          class="range-input"
          aria-label="Display x to"
          type="number"
          step="any"
          value={to}
          onInput={(e) => setTo(e.currentTarget.value)}
        />
      </label>
      {props.timeAxis && (
        <select aria-label="Display x unit" value={unit} onChange={(e) => setUnit(e.currentTarget.value as TimeUnit)}>
          {TIME_UNITS.map((u) => (
            <option value={u}>{u}</option>
          ))}
        </select>
      )}
      <button class="small" type="submit" disabled={!rangeValid}>
        Show range
      </button>
      <button class="small" type="button" onClick={() => props.onZoom(null)}>
        Whole range
      </button>
      <button
        class="small"
        type="button"
        onClick={props.onRecreate}
        title="New bin width or number of bins: the measurement is created again and its counts start over"
      >
        Re-create with new bins…
      </button>
    </form>
  );
}

export function References(props: {
  references: ReferenceTrace[];
  onFreeze: (name: string) => void;
  onChange: (next: ReferenceTrace[]) => void;
}) {
  const [name, setName] = useState("");
  const { references } = props;
  const freeze = () => {
    props.onFreeze(name.trim() || `reference ${references.length + 1}`);
    setName("");
  };
  return (
    <span class="references" role="group" aria-label="Reference traces">
      <input
        aria-label="Reference name"
        placeholder={`reference ${references.length + 1}`}
        value={name}
        onInput={(e) => setName(e.currentTarget.value)}
        onKeyDown={(e) => e.key === "Enter" && freeze()}
      />
      <button
        class="small"
        onClick={freeze}
        title="Keep the current data as a named overlay (saved with the arrangement)"
      >
        Freeze as reference
      </button>
      {references.map((r, i) => (
        <span class="chip reference" style={{ borderColor: REFERENCE_COLOURS[i % REFERENCE_COLOURS.length] }}>
          <label class="check">
            <input
              type="checkbox"
              checked={r.shown}
              aria-label={`Show reference ${r.name}`}
              onChange={(e) =>
                props.onChange(references.map((x, k) => (k === i ? { ...x, shown: e.currentTarget.checked } : x)))
              }
            />
            {r.name}
          </label>
          <button
            class="small"
            aria-label={`Remove reference ${r.name}`}
            onClick={() => props.onChange(references.filter((_, k) => k !== i))}
          >
            ✕
          </button>
        </span>
      ))}
    </span>
  );
}
