// One measurement: its live plot with the real refresh rate, and every
// action on it (start, stop, clear, start for a duration, display flags,
// rename and comments, constructor settings, CSV export, remove).
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import {
  exportMeasurementCsv,
  refreshMeasurement,
  removeMeasurement,
  runMeasurementAction,
  startFor,
  updateMeasurement,
} from "../actions";
import { type ChannelContext, classSpec, initSettingsFor, valuesFromInitSettings } from "../catalogue";
import {
  channelNamesOf,
  type DeviceDetails,
  entryValue,
  type MeasurementInfo,
  measurementName,
  type ReferenceTrace,
  type StartForType,
} from "../model";
import { measurement } from "../client";
import { usePoll } from "../poll";
import { runningStates, streamOpen } from "../events";
import type { Json } from "../rpc";
import { isSimulatedDevice, simulatedControls } from "../simulated";
import { countDraw } from "../stats";
import { Store, useStore } from "../store";
import type { View } from "../plots/decimate";
import { everyReadout } from "../plots/draw_clock";
import type { Readout } from "../plots/analysis";
import { MeasurementFeed } from "../plots/feed";
import { type AnalysisSettings, type AnalysisShown, type FitSummary, NO_ANALYSIS } from "../plots/feed_protocol";
import type { HeatImage } from "../plots/heat_colours";
import type { Drawn } from "../plots/plot_painter";
import { HeatmapView } from "../plots/HeatmapView";
import { channelLabel } from "../plots/frames";
import { PlotView } from "../plots/PlotView";
import { hasHistogramStats } from "../plots/render";
import { formatNumber, formatRate, TIME_UNITS, type TimeUnit, toPs } from "../units";
import { downloadBlob, stamp } from "../csv";
import { CardAnalysis, DisplayControls, ReadoutLine, References } from "./CardAnalysis";
import { CommitInput } from "./fields";
import { MeasurementForm } from "./MeasurementForm";

const RUNNING_POLL_MS = 2000;

export function MeasurementCard({
  m,
  device,
  focused,
}: {
  m: MeasurementInfo;
  device: DeviceDetails;
  focused?: boolean;
}) {
  const spec = classSpec(m.pyClassName);
  const ctx: ChannelContext = {
    rising: device.rising,
    falling: device.falling,
    unused: device.unused,
    names: channelNamesOf(device),
  };
  const values = useMemo(() => (spec ? valuesFromInitSettings(spec, m.initSettings) : {}), [spec, m.initSettings]);
  const valuesKey = JSON.stringify(values);
  const heat = useMemo(() => new Store<HeatImage | null>(null), []);
  const readout = useMemo(() => new Store<Readout | null>(null), []);
  const analysisShown = useMemo(() => new Store<AnalysisShown | null>(null), []);
  const fitShown = useMemo(() => new Store<FitSummary | string | null>(null), []);
  const [analysis, setAnalysis] = useState<AnalysisSettings>(NO_ANALYSIS);
  const [activeCursor, setActiveCursor] = useState<0 | 1>(0);
  const [zoomRequest, setZoomRequest] = useState<{ range: [number, number] | null; seq: number }>({
    range: null,
    seq: 0,
  });
  const rateRef = useRef<HTMLSpanElement>(null);
  const cardRef = useRef<HTMLElement>(null);
  const view = useRef<View>({ columns: 1000, range: null });
  const draws = useRef<number[]>([]);
  const [problem, setProblem] = useState<string | null>(null);
  const [goneHere, setGone] = useState(false);
  const gone = goneHere || Boolean(m.gone);
  const [editing, setEditing] = useState(false);
  const [enlarged, setEnlarged] = useState(false);
  const [busy, setBusy] = useState(false);
  const [showStartFor, setShowStartFor] = useState(false);
  const [rates, setRates] = useState<number[]>([]);
  const cycling = useRef(false);
  // The newest count rates, shown with the other cards' texts (everyReadout).
  const latestRates = useRef<number[] | null>(null);
  const onDrawRef = useRef<(drawn?: Drawn) => void>(() => undefined);
  const exporter = useRef<((title: string, dataLayer: Blob) => Promise<Blob | null>) | null>(null);
  const imageTitle = useRef("");
  const savePlotImage = async (dataLayer: Blob) => {
    const png = await exporter.current?.(imageTitle.current, dataLayer);
    if (png) downloadBlob(png, `${m.pyClassName}-${m.id}-${stamp()}.png`);
  };
  const onFrozenRef = useRef<(frozen: { name: string; x: number[]; y: number[] }) => void>(() => undefined);

  const logY = entryValue(m, "hasLogYAxis") === true;
  const normalized = entryValue(m, "ifDataNormalized");
  const stacking = entryValue(m, "toggleStacking") === true;
  const channelNames = ctx.names ?? {};
  const namesKey = JSON.stringify(channelNames);
  const flags = useRef({ normalized, stacking, logScale: logY, channelNames });
  flags.current = { normalized, stacking, logScale: logY, channelNames };
  // The data feed (in the feeds' worker, which also draws the plot): one per set of constructor values.
  const feed = useMemo(
    () =>
      spec
        ? new MeasurementFeed(m.deviceId, m.id, spec.pyClassName, values, {
            frame: (shown) => {
              if (shown.rates) latestRates.current = shown.rates;
              if (shown.heat) heat.set(shown.heat);
              if (shown.drawn) onDrawRef.current(shown.drawn);
              if (shown.readout !== undefined) readout.set(shown.readout);
              if (shown.analysis) analysisShown.set(shown.analysis);
              if (shown.fit !== undefined) fitShown.set(shown.fit);
              if (shown.frozen) onFrozenRef.current(shown.frozen);
              if (shown.image) void savePlotImage(shown.image);
            },
            problem: setProblem,
            gone: () => {
              setGone(true);
              setProblem(
                "This measurement no longer exists on the server (removed elsewhere, or the server restarted).",
              );
            },
          })
        : null,
    [m.id, valuesKey],
  );
  const feedRef = useRef(feed);
  feedRef.current = feed;
  const onView = useMemo(
    () => (next: View) => {
      view.current = next;
      feedRef.current?.setView(next);
    },
    [],
  );
  // Cursors, fit, rebinning and the reference traces shown go to the worker (a new feed gets them when it starts).
  const references = m.jsonSettings.references ?? [];
  const shownReferences = useMemo(
    () => references.filter((r) => r.shown).map((r) => ({ x: r.x, y: r.y })),
    [m.jsonSettings.references],
  );
  useEffect(() => {
    feed?.setAnalysis({ ...analysis, references: shownReferences });
    if (!analysis.fit) fitShown.set(null);
  }, [feed, analysis, shownReferences]);
  const setReferences = (next: ReferenceTrace[]) =>
    updateMeasurement(m, { jsonSettings: { ...m.jsonSettings, references: next } });
  onFrozenRef.current = (frozen) => void setReferences([...references, { ...frozen, shown: true }]);
  // A changed display flag shows with the next data, without a new feed.
  useEffect(() => feedRef.current?.setFlags(flags.current), [JSON.stringify(normalized), stacking, logY, namesKey]);

  useEffect(() => {
    if (!feed) return;
    feed.start(flags.current, view.current);
    const observer = new IntersectionObserver((entries) => feed.setVisible(entries.some((e) => e.isIntersecting)));
    if (cardRef.current) observer.observe(cardRef.current);
    const stopRates = everyReadout(() => {
      if (latestRates.current) setRates(latestRates.current);
      latestRates.current = null;
    });
    return () => {
      feed.stop();
      stopRates();
      observer.disconnect();
    };
  }, [feed]);

  // Running state: the event stream tells it (read now and then while the
  // stream is down); a cyclic timed run starts again when it ends. Nothing
  // is asked while the server is down: the page's probe finds it back.
  const onRunning = async (running: boolean | null | undefined) => {
    if (running === null) {
      // The server no longer knows it (removed elsewhere): the card says so, and asks no more.
      await refreshMeasurement(m).catch(() => undefined);
    } else if (running === false && m.running && cycling.current) {
      const info = m.jsonSettings.runStartForInfo;
      if (info) await startFor(m, info.duration, "startForClearCyclic", (info.durationUnit as TimeUnit) ?? "s");
    } else if (running !== undefined && running !== m.running) {
      await refreshMeasurement(m).catch(() => undefined);
    }
  };
  const streamed = useStore(streamOpen);
  const told = useStore(runningStates)[m.id];
  useEffect(() => {
    if (streamed && told !== undefined && !gone) void onRunning(told);
  }, [streamed, told, m]);
  usePoll(
    async () =>
      onRunning(
        await measurement(m.deviceId, m.id)
          .isRunning()
          .catch(() => undefined),
      ),
    RUNNING_POLL_MS,
    [m],
    { enabled: !gone && !streamed, immediate: false, wake: false },
  );

  // The refresh-rate meter: draws in the last two seconds, written with the
  // other cards' texts rather than in a frame of its own.
  useEffect(
    () =>
      everyReadout(() => {
        const now = performance.now();
        draws.current = draws.current.filter((t) => now - t < 2000);
        const text = `${formatNumber(draws.current.length / 2, 3)} Hz`;
        if (rateRef.current && rateRef.current.textContent !== text) rateRef.current.textContent = text;
      }),
    [],
  );
  const onDraw = (drawn?: Drawn) => {
    draws.current.push(performance.now());
    countDraw(m.id, drawn);
  };
  onDrawRef.current = onDraw;

  if (!spec) {
    return (
      <article class="card" aria-label={`Measurement ${m.id}`}>
        <p class="muted">Unknown measurement class {m.pyClassName}.</p>
      </article>
    );
  }

  const name = measurementName(m);
  const simulated = isSimulatedDevice(device.configuration) ? simulatedControls(m.pyClassName) : null;
  const act = async (work: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };
  const toggleRun = () =>
    act(() => runMeasurementAction(m, m.running ? "stop" : "start", m.running ? "Stop" : "Start"));
  const clear = () => act(() => runMeasurementAction(m, "clear", "Clear"));
  const setEntry = (key: string, value: Json) => act(() => updateMeasurement(m, { entry: { [key]: value } }));
  const exportNow = () => exportMeasurementCsv(m, device, spec, values);
  const remove = () => (gone || confirm(`Remove “${name}”?`)) && removeMeasurement(m);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget || e.ctrlKey || e.metaKey || e.altKey) return;
    const keys: Record<string, () => unknown> = {
      " ": toggleRun,
      c: clear,
      e: () => setEditing(true),
      t: () => setShowStartFor(true),
      l: () => hasEntry("hasLogYAxis") && setEntry("hasLogYAxis", !logY),
      x: exportNow,
      f: () => setEnlarged(!enlarged),
      Delete: remove,
    };
    const action = keys[e.key];
    if (action) {
      e.preventDefault();
      action();
    }
  };
  const hasEntry = (key: string) => m.entrySettings.some((s) => s.pyVarName === key);

  // A click places the chosen cursor, and the other is chosen next: two clicks place both.
  const placeCursor = (x: number) => {
    if (!analysis.cursors) return;
    const cursors: [number, number] = [...analysis.cursors];
    cursors[activeCursor] = x;
    setAnalysis({ ...analysis, cursors });
    setActiveCursor(activeCursor === 0 ? 1 : 0);
  };
  const moveCursor = (e: KeyboardEvent) => {
    if (!analysis.cursors || e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.key === "a" || e.key === "b") setActiveCursor(e.key === "a" ? 0 : 1);
    else if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
      // One step is a pixel column of the plot (Shift: ten).
      const [lo, hi] = feed?.layout.get()?.x ?? [0, 1];
      const width = (e.currentTarget as HTMLElement).clientWidth || 500;
      const step = ((hi - lo) / width) * (e.shiftKey ? 10 : 1) * (e.key === "ArrowLeft" ? -1 : 1);
      const cursors: [number, number] = [...analysis.cursors];
      cursors[activeCursor] = Math.min(hi, Math.max(lo, cursors[activeCursor] + step));
      setAnalysis({ ...analysis, cursors });
    } else return;
    e.preventDefault();
    e.stopPropagation();
  };

  return (
    <article
      ref={cardRef}
      class={`card ${gone ? "gone" : ""} ${focused ? "focused" : ""} ${enlarged ? "enlarged" : ""}`}
      tabIndex={0}
      data-measurement={m.id}
      data-class={m.pyClassName}
      aria-label={`${spec.label} measurement ${name}`}
      onKeyDown={onKeyDown}
    >
      <header class="card-head">
        <CommitInput
          class="card-title"
          label="Measurement name"
          title={`${name} (${spec.label}): click to rename`}
          value={String(entryValue(m, "name") ?? "")}
          placeholder={name}
          onCommit={(v) => setEntry("name", v)}
        />
        {/* The class is named once: a card still called by its class leaves the title room. */}
        {name !== spec.label && name !== spec.pyClassName && <span class="muted card-class">{spec.label}</span>}
        <span class={`badge ${m.running ? "ok" : ""}`} aria-label={m.running ? "running" : "stopped"}>
          {m.running ? "running" : simulated && !simulated.stopActs ? "stopped, data go on" : "stopped"}
        </span>
        <span class="rate muted" title="Real refresh rate of this plot" aria-label="Refresh rate" ref={rateRef}>
          – Hz
        </span>
        <span class="card-head-tools">
          <button
            class="small"
            onClick={() => setEditing(!editing)}
            disabled={gone}
            aria-expanded={editing}
            title="Constructor settings (e)"
          >
            Settings
          </button>
          <button class="small" onClick={exportNow} title="Export the current data as CSV (x)">
            CSV
          </button>
          {spec.plot !== "heatmap" && (
            <button
              class="small"
              title="Save the plot as a PNG image, with its title, axes and legend"
              onClick={() => {
                imageTitle.current = `${name} (${spec.label}, ${device.name.trim() || device.id})`;
                feed?.requestImage();
              }}
            >
              PNG
            </button>
          )}
          <button
            class="small icon"
            onClick={() => setEnlarged(!enlarged)}
            aria-pressed={enlarged}
            aria-label={enlarged ? "Shrink" : "Enlarge"}
            title={
              enlarged
                ? "Back to the card's own size (f)"
                : "Enlarge: the card takes the whole width, with a taller plot (f)"
            }
          >
            {enlarged ? "⤡" : "⤢"}
          </button>
          <button class="small danger" onClick={remove} title="Remove (Delete)">
            {gone ? "Dismiss" : "Remove"}
          </button>
        </span>
      </header>
      <div class="card-tools" role="toolbar" aria-label={`Actions of ${name}`}>
        <button
          class={m.running ? "" : "primary"}
          onClick={toggleRun}
          disabled={busy || gone}
          title="Start or stop (Space)"
        >
          {m.running ? "Stop" : "Start"}
        </button>
        <button onClick={clear} disabled={busy || gone} title="Clear the data (c)">
          Clear
        </button>
        <button
          onClick={() => setShowStartFor(!showStartFor)}
          disabled={gone}
          aria-expanded={showStartFor}
          title="Run for a duration (t)"
        >
          Start for…
        </button>
        {hasEntry("hasLogYAxis") && (
          <label class="check" title="Logarithmic Y axis (l)">
            <input type="checkbox" checked={logY} onChange={(e) => setEntry("hasLogYAxis", e.currentTarget.checked)} />
            log Y
          </label>
        )}
        {hasEntry("ifDataNormalized") && spec?.normalization !== "mode" && (
          <label class="check" title="Show normalised data">
            <input
              type="checkbox"
              checked={normalized === true}
              onChange={(e) => setEntry("ifDataNormalized", e.currentTarget.checked)}
            />
            normalised
          </label>
        )}
        {hasEntry("ifDataNormalized") && spec?.normalization === "mode" && (
          <label class="check">
            Normalisation
            <select
              value={String(normalized ?? "off")}
              onChange={(e) => setEntry("ifDataNormalized", e.currentTarget.value)}
            >
              <option value="off">Off</option>
              <option value="g2">g(2)</option>
              <option value="ps">per ps</option>
            </select>
          </label>
        )}
        {hasEntry("toggleStacking") && (
          <label class="check">
            <input
              type="checkbox"
              checked={stacking}
              onChange={(e) => setEntry("toggleStacking", e.currentTarget.checked)}
            />
            stacked
          </label>
        )}
      </div>
      {simulated && (
        <p class="muted simulated-note" title={`Made up by the simulated instrument: ${simulated.notes.join("; ")}.`}>
          <span class="badge warn" title="The simulated instrument makes these data up: they are not measured">
            simulated data
          </span>{" "}
          made up by the simulated instrument: {simulated.notes.join("; ")}.
        </p>
      )}
      {showStartFor && (
        <StartForForm
          m={m}
          onDone={(cyclic) => {
            cycling.current = cyclic;
            setShowStartFor(false);
          }}
        />
      )}
      {editing && (
        <MeasurementForm
          ctx={ctx}
          spec={spec}
          initialValues={values}
          initialUnits={unitsOf(m)}
          submitLabel="Apply (re-creates the measurement: its counts start over)"
          busy={busy}
          onCancel={() => setEditing(false)}
          onSubmit={async (result) => {
            setBusy(true);
            const ok = await updateMeasurement(m, {
              initSettings: initSettingsFor(spec, result.values, result.units, ctx),
            });
            setBusy(false);
            if (ok) setEditing(false);
          }}
        />
      )}
      {(problem || m.gone) && (
        <p class="card-problem" role="alert">
          {problem ?? "This measurement no longer exists on the server (removed elsewhere, or the server restarted)."}
        </p>
      )}
      {spec.plot === "rates" && rates.length > 0 && (
        <div class="rate-chips">
          {rates.map((r, i) => (
            <span class="rate-chip">
              <span class="muted">
                {channelLabel(Number((values.channels as number[] | undefined)?.[i] ?? i + 1), channelNames)}
              </span>{" "}
              {formatRate(r)}
            </span>
          ))}
        </div>
      )}
      {spec.plot === "heatmap" ? (
        <HeatmapView frames={heat} onDraw={onDraw} label={`${name} heat map`} />
      ) : (
        feed && (
          <div
            class="plot-focus"
            tabIndex={0}
            aria-label={`${name} plot: with cursors on, ← → move the chosen cursor (Shift: faster), a and b choose it`}
            onKeyDown={(e) => moveCursor(e)}
          >
            <PlotView
              feed={feed}
              tall={enlarged}
              exporter={exporter}
              onView={onView}
              onPick={analysis.cursors ? placeCursor : undefined}
              zoomRequest={zoomRequest}
              label={`${name} plot`}
            />
            <ReadoutLine readout={readout} layout={feed.layout} />
          </div>
        )
      )}
      {feed && spec.plot !== "heatmap" && (
        <CardAnalysis
          settings={analysis}
          onChange={setAnalysis}
          active={activeCursor}
          onActive={setActiveCursor}
          layout={feed.layout}
          shown={analysisShown}
          fit={fitShown}
          histogram={hasHistogramStats(spec)}
        />
      )}
      <div class="card-foot">
        {feed && hasHistogramStats(spec) && (
          <details class="card-more">
            <summary>x range and new bins</summary>
            <DisplayControls
              onZoom={(range) => setZoomRequest((z) => ({ range, seq: z.seq + 1 }))}
              onRecreate={() => setEditing(true)}
              timeAxis={feed.layout.get()?.xAxis === "time"}
            />
          </details>
        )}
        {feed && spec.plot !== "heatmap" && (
          <details class="card-more" open={references.length > 0}>
            <summary>Reference traces{references.length ? ` (${references.length})` : ""}</summary>
            <References
              references={references}
              onFreeze={(name) => feed.freeze(name)}
              onChange={(next) => void setReferences(next)}
            />
          </details>
        )}
        <details class="card-more">
          <summary>Comments and settings</summary>
          <CommitInput
            multiline
            label="Measurement comments"
            placeholder="Comments"
            value={String(entryValue(m, "comments") ?? "")}
            onCommit={(v) => setEntry("comments", v)}
          />
          <p class="muted settings-line">
            {spec.params.map((p) => `${p.label}: ${describe(values[p.name], p.kind)}`).join(" · ")} · id {m.id}
          </p>
        </details>
      </div>
    </article>
  );
}

function describe(value: unknown, kind: string): string {
  if (kind === "time" && typeof value === "number") return `${formatNumber(value)} ps`;
  if (Array.isArray(value)) return value.join(", ");
  return String(value);
}

function unitsOf(m: MeasurementInfo): Record<string, TimeUnit> {
  const units: Record<string, TimeUnit> = {};
  for (const r of m.initSettings) {
    if (r.pyVarName && typeof r.unit === "string" && (TIME_UNITS as readonly string[]).includes(r.unit))
      units[r.pyVarName] = r.unit as TimeUnit;
  }
  return units;
}

function StartForForm({ m, onDone }: { m: MeasurementInfo; onDone: (cyclic: boolean) => void }) {
  const last = m.jsonSettings.runStartForInfo;
  const [amount, setAmount] = useState("1");
  const [unit, setUnit] = useState<TimeUnit>((last?.durationUnit as TimeUnit) ?? "s");
  const [type, setType] = useState<StartForType>(last?.startForType ?? "startForClear");
  const n = Number(amount);
  const valid = amount.trim() !== "" && Number.isFinite(n) && n > 0;
  return (
    <form
      class="start-for"
      aria-label="Run for a duration"
      onSubmit={async (e) => {
        e.preventDefault();
        if (!valid) return;
        await startFor(m, Math.round(toPs(n, unit)), type, unit);
        onDone(type === "startForClearCyclic");
      }}
    >
      <label>
        Run for
        <input
          type="number"
          step="any"
          min="0"
          aria-label="Duration"
          class={valid ? "" : "invalid"}
          value={amount}
          onInput={(e) => setAmount(e.currentTarget.value)}
        />
      </label>
      <select aria-label="Duration unit" value={unit} onChange={(e) => setUnit(e.currentTarget.value as TimeUnit)}>
        {TIME_UNITS.map((u) => (
          <option value={u}>{u}</option>
        ))}
      </select>
      <select
        aria-label="Kind of timed run"
        value={type}
        onChange={(e) => setType(e.currentTarget.value as StartForType)}
      >
        <option value="startForClear">clear first</option>
        <option value="startFor">keep data</option>
        <option value="startForClearCyclic">clear and repeat</option>
      </select>
      <button class="primary" type="submit" disabled={!valid}>
        Go
      </button>
      <button type="button" onClick={() => onDone(false)}>
        Cancel
      </button>
    </form>
  );
}
