// The measurement classes as the page shows them. The classes, their
// constructor parameters (order, names, types, library defaults) and their
// operations come from the server's signature list (generated/signatures.ts);
// this file adds only what is presentation: labels, summaries, the plot each
// class draws, and how the add-measurement form opens (start values, units,
// limits). The form, the settings editor, the init-setting records sent to
// the server and the CSV header all come from the merged table.
import { SIGNATURES } from "./generated/signatures";
import { formatTime, PS_PER, type TimeUnit } from "./units";

type ClassDeclaration = (typeof SIGNATURES.classes)[number];
export type ClassName = ClassDeclaration["name"];
type ParamName<C extends ClassName> = Extract<ClassDeclaration, { name: C }>["params"][number]["name"];
/** A measurement-scope operation the server answers. */
export type MeasurementOperation = (typeof SIGNATURES.measurement)[number]["name"];

export type ParamKind = "channels" | "channel" | "time" | "count" | "exponent";

export interface ParamSpec {
  name: string;
  label: string;
  kind: ParamKind;
  /** channel: index into the rising edges, or "unused"; channels: indexes; others: the value (ps for time). */
  default: number | number[] | "unused";
  /** A channel that may be left unused. */
  optional?: boolean;
  min?: number;
  max?: number;
  /** The unit the form opens with for a time value. */
  unit?: TimeUnit;
  help?: string;
}

export type PlotKind =
  "rates" | "timeTrace" | "histogram" | "rows" | "startStop" | "scope" | "logHistogram" | "heatmap" | "markers";

export interface ClassSpec {
  pyClassName: ClassName;
  label: string;
  summary: string;
  plot: PlotKind;
  params: ParamSpec[];
  /** How the data may be normalised: not at all, on or off, or by a mode ("off", "g2", "ps"). */
  normalization: ClassDeclaration["normalization"];
  /** The operations the class offers (common ones first). */
  operations: readonly MeasurementOperation[];
  /** The reads of the x values: none, the axis, or the two axes of a 2-D histogram. */
  xReads: readonly MeasurementOperation[];
  /** What the x axis measures, as its title says it. */
  xTitle: string;
}

/** How the form shows one parameter; start: what the form opens with when the library's default is not it. */
interface ParamLook {
  label: string;
  start?: number | number[] | "unused";
  unit?: TimeUnit;
  min?: number;
  max?: number;
  help?: string;
}

interface Look {
  label: string;
  summary: string;
  plot: PlotKind;
  xTitle: string;
  params: Record<string, ParamLook>;
}
type ClassLook<C extends ClassName> = Omit<Look, "params"> & { params: { [P in ParamName<C>]: ParamLook } };

const MAX_BINS = 10_000_000;
const bins = (label = "Number of bins", max = MAX_BINS): ParamLook => ({ label, min: 1, max });
const width = (unit: TimeUnit, label = "Bin width", start?: number): ParamLook => ({
  label,
  unit,
  min: 1,
  ...(start === undefined ? {} : { start }),
});
const channel = (label: string, start?: number | "unused"): ParamLook => ({
  label,
  ...(start === undefined ? {} : { start }),
});
const channels: ParamLook = { label: "Channels", start: [0, 1] };

// One row per declared class: a class the server declares without a row here,
// or a parameter name it does not declare, fails the page's type check.
const LOOKS: { [C in ClassName]: ClassLook<C> } = {
  Countrate: {
    label: "Count rate",
    summary: "Average count rate of each channel since the start",
    plot: "rates",
    xTitle: "time before now",
    params: { channels },
  },
  Counter: {
    label: "Counter",
    summary: "Counts per time bin of each channel, as a rolling time trace",
    plot: "timeTrace",
    xTitle: "time before now",
    params: {
      channels,
      binwidth: width("ms", "Bin width", 1e11),
      n_values: { ...bins("Number of values"), start: 100 },
    },
  },
  CountBetweenMarkers: {
    label: "Count between markers",
    summary: "Counts of a channel in the intervals between marker events",
    plot: "markers",
    xTitle: "interval number",
    params: {
      click_channel: channel("Click channel", 0),
      begin_channel: channel("Begin marker channel", 1),
      end_channel: channel("End marker channel"),
      n_values: bins("Number of values"),
    },
  },
  TimeDifferences: {
    label: "Time differences",
    summary: "Histograms of click times after a start, stepped by a next channel",
    plot: "rows",
    xTitle: "t(click) − t(start)",
    params: {
      click_channel: channel("Click channel", 0),
      start_channel: channel("Start channel", 1),
      next_channel: channel("Next channel"),
      sync_channel: channel("Sync channel"),
      binwidth: width("ps"),
      n_bins: bins(),
      n_histograms: bins("Number of histograms", 10000),
    },
  },
  Histogram: {
    label: "Histogram",
    summary: "Histogram of click times after the latest start event",
    plot: "histogram",
    xTitle: "t(click) − t(start)",
    // The start is the sync (laser) channel, the clicks the detector: 100 ns in 100 ps bins suits a lifetime of nanoseconds.
    params: {
      click_channel: channel("Click channel", 1),
      start_channel: channel("Start channel", 0),
      binwidth: width("ps", "Bin width", 100),
      n_bins: bins(),
    },
  },
  Correlation: {
    label: "Correlation",
    summary: "Cross-correlation of two channels (auto-correlation with one)",
    plot: "histogram",
    xTitle: "τ = t₂ − t₁",
    params: {
      channel_1: channel("Channel 1", 0),
      channel_2: channel("Channel 2", 1),
      binwidth: width("ps", "Bin width", 100),
      n_bins: { ...bins(), start: 200 },
    },
  },
  Flim: {
    label: "FLIM",
    summary: "Fluorescence-lifetime histograms, one per pixel",
    plot: "rows",
    xTitle: "t(click) − t(start)",
    params: {
      click_channel: channel("Click channel", 1),
      start_channel: channel("Start channel", 0),
      next_channel: channel("Next pixel channel", 2),
      binwidth: width("ps", "Bin width", 100),
      n_bins: bins(),
      n_histograms: bins("Number of histograms", 100000),
    },
  },
  StartStop: {
    label: "Start-stop",
    summary: "Histogram of start-to-stop times",
    plot: "startStop",
    xTitle: "t(stop) − t(start)",
    params: {
      click_channel: channel("Click (stop) channel", 1),
      start_channel: channel("Start channel", 0),
      binwidth: width("ps", "Bin width", 100),
    },
  },
  Scope: {
    label: "Scope",
    summary: "Logic-analyser traces of the input levels after a trigger",
    plot: "scope",
    xTitle: "t − t(trigger)",
    params: {
      channels,
      trigger: channel("Trigger channel", 0),
      window_size: { label: "Window", unit: "µs", min: 1 },
      n_traces: bins("Number of traces", 1000),
      n_max_events: bins("Maximum events", 1_000_000),
    },
  },
  HistogramLogBins: {
    label: "Histogram, log bins",
    summary: "Histogram with logarithmically spaced bins",
    plot: "logHistogram",
    xTitle: "t(click) − t(start)",
    params: {
      click_channel: channel("Click channel", 1),
      start_channel: channel("Start channel", 0),
      exp_start: { label: "From 10^x s", start: -10, min: -12, max: 3, help: "-9 is 1 ns" },
      exp_stop: { label: "To 10^x s", start: -6, min: -12, max: 3, help: "-6 is 1 µs" },
      n_bins_per_decade: { ...bins("Bins per decade", 100000), start: 100 },
    },
  },
  Histogram2D: {
    label: "2-D histogram",
    summary: "Two-dimensional histogram of two stop channels against one start",
    plot: "heatmap",
    xTitle: "t(stop) − t(start)",
    params: {
      start_channel: channel("Start channel", 0),
      stop_channel_1: channel("Stop channel 1", 1),
      stop_channel_2: channel("Stop channel 2", 2),
      binwidth_1: width("ps", "Bin width 1", 1000),
      binwidth_2: width("ps", "Bin width 2", 1000),
      n_bins_1: { ...bins("Bins 1"), start: 100 },
      n_bins_2: { ...bins("Bins 2"), start: 100 },
    },
  },
};

/** The declared value of an unused channel. */
const UNUSED_CHANNEL = -134217728;

interface DeclaredParam {
  readonly name: string;
  readonly type: string;
  readonly unit?: string;
  readonly default?: unknown;
}

function kindOf(p: DeclaredParam): ParamKind {
  if (p.type === "channel or channel list") return "channels";
  if (p.type === "channel") return "channel";
  if (p.type === "count") return "count";
  if (p.unit === "ps") return "time";
  return "exponent";
}

function paramSpec(className: string, p: DeclaredParam, look: ParamLook): ParamSpec {
  const kind = kindOf(p);
  const optional = kind === "channel" && p.default === UNUSED_CHANNEL;
  const { start = optional ? "unused" : (p.default as number | undefined), ...shown } = look;
  if (start === undefined) throw new Error(`${className}: the form has no start value for ${p.name}`);
  return { name: p.name, kind, default: start, ...(optional ? { optional } : {}), ...shown };
}

function classOf(decl: ClassDeclaration): ClassSpec {
  const look: Look = LOOKS[decl.name];
  const operations: readonly MeasurementOperation[] = decl.operations;
  return {
    pyClassName: decl.name,
    label: look.label,
    summary: look.summary,
    plot: look.plot,
    xTitle: look.xTitle,
    params: (decl.params as readonly DeclaredParam[]).map((p) => paramSpec(decl.name, p, look.params[p.name])),
    normalization: decl.normalization,
    operations,
    xReads: xReadsOf(operations),
  };
}

// Log bins have their edges; a 2-D histogram an index per axis.
function xReadsOf(operations: readonly MeasurementOperation[]): MeasurementOperation[] {
  if (operations.includes("getBinEdges")) return ["getBinEdges"];
  if (operations.includes("getIndex_1")) return ["getIndex_1", "getIndex_2"];
  return operations.includes("getIndex") ? ["getIndex"] : [];
}

export const CLASSES: ClassSpec[] = SIGNATURES.classes.map(classOf);

export function classSpec(pyClassName: string): ClassSpec | undefined {
  return CLASSES.find((c) => c.pyClassName === pyClassName);
}

/** What the form needs to know about the device to fill channel pickers. */
export interface ChannelContext {
  rising: number[];
  falling: number[];
  unused: number;
  /** The names the user gave the channels, by channel number, for the pickers. */
  names?: Record<number, string>;
}

export function defaultValue(param: ParamSpec, ctx: ChannelContext): unknown {
  const pick = (i: number) => ctx.rising[Math.min(i, ctx.rising.length - 1)] ?? ctx.unused;
  switch (param.kind) {
    case "channels":
      return [...new Set((param.default as number[]).map(pick))];
    case "channel":
      return param.default === "unused" ? ctx.unused : pick(param.default as number);
    default:
      return param.default;
  }
}

/** An init-setting record: the value the constructor gets, with the form's description. */
export interface InitSetting {
  pyVarName?: string;
  value: unknown;
  args?: unknown;
  displayName?: string;
  inputType?: string;
  unit?: string;
  valueUnit?: string;
  defaultUnit?: string;
  defaultValue?: unknown;
  undefValue?: unknown;
  min?: number;
  max?: number;
  step?: number;
  required?: boolean;
  options?: unknown;
  [key: string]: unknown;
}

const INPUT_TYPES: Record<ParamKind, string> = {
  channels: "channelListInput",
  channel: "channelInput",
  time: "timeInput",
  count: "integerInput",
  exponent: "numberInput",
};

/** The records the server stores as the measurement's init settings, in constructor order. */
export function initSettingsFor(
  spec: ClassSpec,
  values: Record<string, unknown>,
  units: Record<string, TimeUnit>,
  ctx: ChannelContext,
): InitSetting[] {
  return spec.params.map((p) => {
    const record: InitSetting = {
      pyVarName: p.name,
      displayName: p.label,
      inputType: INPUT_TYPES[p.kind],
      value: values[p.name],
      args: true,
      required: !p.optional,
      defaultValue: defaultValue(p, ctx),
    };
    if (p.kind === "time") {
      record.unit = units[p.name] ?? p.unit ?? "ps";
      record.valueUnit = "ps";
      record.defaultUnit = p.unit ?? "ps";
      record.step = PS_PER[record.unit as TimeUnit] >= 1e3 ? 0.001 : 1;
    }
    if (p.kind === "channel" && p.optional) record.undefValue = ctx.unused;
    if (p.min !== undefined) record.min = p.min;
    if (p.max !== undefined) record.max = p.max;
    return record;
  });
}

/** The constructor values of stored init settings, by parameter name (records without pyVarName by position). */
export function valuesFromInitSettings(spec: ClassSpec, records: InitSetting[]): Record<string, unknown> {
  const values: Record<string, unknown> = {};
  const positional = records.filter((r) => r.args);
  spec.params.forEach((p, i) => {
    const byName = records.find((r) => r.pyVarName === p.name);
    const record = byName ?? positional[i];
    if (record) values[p.name] = record.value;
  });
  return values;
}

/** The span the bins cover (n_bins × bin width), when the class has both. */
export function binnedRange(values: Record<string, unknown>): string {
  const width = Number(values.binwidth);
  const bins = Number(values.n_bins);
  if (!(width > 0) || !(bins > 0) || !Number.isInteger(bins)) return "";
  return `${formatNumberOfBins(bins)} × ${formatTime(width, 4)} = ${formatTime(bins * width, 4)}`;
}

function formatNumberOfBins(n: number): string {
  return `${n.toLocaleString("en-US")} bin${n === 1 ? "" : "s"}`;
}
