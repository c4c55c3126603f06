// The eleven measurement classes and their constructor parameters, in
// constructor order. The add-measurement form, the settings editor, the
// init-setting records sent to the server and the CSV header all come from
// this one table.
import { formatTime, PS_PER, type TimeUnit } from "./units";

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
  | "rates"
  | "timeTrace"
  | "histogram"
  | "rows"
  | "startStop"
  | "scope"
  | "logHistogram"
  | "heatmap"
  | "markers";

export interface ClassSpec {
  pyClassName: string;
  label: string;
  summary: string;
  plot: PlotKind;
  params: ParamSpec[];
  /** The class reads its x values with getIndex. */
  hasIndex: boolean;
  /** What the x axis measures, as its title says it. */
  xTitle: string;
}

const MAX_BINS = 10_000_000;

const binwidth = (def: number, unit: TimeUnit, name = "binwidth", label = "Bin width"): ParamSpec => ({
  name,
  label,
  kind: "time",
  default: def,
  unit,
  min: 1,
});
const nBins = (def: number, name = "n_bins", label = "Number of bins"): ParamSpec => ({
  name,
  label,
  kind: "count",
  default: def,
  min: 1,
  max: MAX_BINS,
});
const channel = (name: string, label: string, def: number | "unused", optional = false, help?: string): ParamSpec => ({
  name,
  label,
  kind: "channel",
  default: def,
  optional,
  help,
});

export const CLASSES: ClassSpec[] = [
  {
    pyClassName: "Countrate",
    xTitle: "time before now",
    label: "Count rate",
    summary: "Average count rate of each channel since the start",
    plot: "rates",
    hasIndex: false,
    params: [{ name: "channels", label: "Channels", kind: "channels", default: [0, 1] }],
  },
  {
    pyClassName: "Counter",
    xTitle: "time",
    label: "Counter",
    summary: "Counts per time bin of each channel, as a rolling time trace",
    plot: "timeTrace",
    hasIndex: true,
    params: [
      { name: "channels", label: "Channels", kind: "channels", default: [0, 1] },
      binwidth(1e11, "ms"),
      { name: "n_values", label: "Number of values", kind: "count", default: 100, min: 1, max: MAX_BINS },
    ],
  },
  {
    pyClassName: "CountBetweenMarkers",
    xTitle: "interval number",
    label: "Count between markers",
    summary: "Counts of a channel in the intervals between marker events",
    plot: "markers",
    hasIndex: true,
    params: [
      channel("click_channel", "Click channel", 0),
      channel("begin_channel", "Begin marker channel", 1),
      channel("end_channel", "End marker channel", "unused", true),
      { name: "n_values", label: "Number of values", kind: "count", default: 1000, min: 1, max: MAX_BINS },
    ],
  },
  {
    pyClassName: "TimeDifferences",
    xTitle: "t(click) − t(start)",
    label: "Time differences",
    summary: "Histograms of click times after a start, stepped by a next channel",
    plot: "rows",
    hasIndex: true,
    params: [
      channel("click_channel", "Click channel", 0),
      channel("start_channel", "Start channel", 1, true),
      channel("next_channel", "Next channel", "unused", true),
      channel("sync_channel", "Sync channel", "unused", true),
      binwidth(1000, "ps"),
      nBins(1000),
      { name: "n_histograms", label: "Number of histograms", kind: "count", default: 1, min: 1, max: 10000 },
    ],
  },
  {
    pyClassName: "Histogram",
    xTitle: "t(click) − t(start)",
    label: "Histogram",
    summary: "Histogram of click times after the latest start event",
    plot: "histogram",
    hasIndex: true,
    // The start is the sync (laser) channel, the clicks the detector: 100 ns in 100 ps bins suits a lifetime of nanoseconds.
    params: [channel("click_channel", "Click channel", 1), channel("start_channel", "Start channel", 0, true), binwidth(100, "ps"), nBins(1000)],
  },
  {
    pyClassName: "Correlation",
    xTitle: "τ = t₂ − t₁",
    label: "Correlation",
    summary: "Cross-correlation of two channels (auto-correlation with one)",
    plot: "histogram",
    hasIndex: true,
    params: [channel("channel_1", "Channel 1", 0), channel("channel_2", "Channel 2", 1, true), binwidth(100, "ps"), nBins(200)],
  },
  {
    pyClassName: "Flim",
    xTitle: "t(click) − t(start)",
    label: "FLIM",
    summary: "Fluorescence-lifetime histograms, one per pixel",
    plot: "rows",
    hasIndex: true,
    params: [
      channel("click_channel", "Click channel", 1),
      channel("start_channel", "Start channel", 0),
      channel("next_channel", "Next pixel channel", 2),
      binwidth(100, "ps"),
      nBins(1000),
      { name: "n_histograms", label: "Number of histograms", kind: "count", default: 1, min: 1, max: 100000 },
    ],
  },
  {
    pyClassName: "StartStop",
    xTitle: "t(stop) − t(start)",
    label: "Start-stop",
    summary: "Histogram of start-to-stop times",
    plot: "startStop",
    hasIndex: false,
    params: [channel("click_channel", "Click (stop) channel", 1), channel("start_channel", "Start channel", 0, true), binwidth(100, "ps")],
  },
  {
    pyClassName: "Scope",
    xTitle: "t − t(trigger)",
    label: "Scope",
    summary: "Logic-analyser traces of the input levels after a trigger",
    plot: "scope",
    hasIndex: false,
    params: [
      { name: "channels", label: "Channels", kind: "channels", default: [0, 1] },
      channel("trigger", "Trigger channel", 0),
      { name: "window_size", label: "Window", kind: "time", default: 1e9, unit: "µs", min: 1 },
      { name: "n_traces", label: "Number of traces", kind: "count", default: 1, min: 1, max: 1000 },
      { name: "n_max_events", label: "Maximum events", kind: "count", default: 1000, min: 1, max: 1_000_000 },
    ],
  },
  {
    pyClassName: "HistogramLogBins",
    xTitle: "t(click) − t(start)",
    label: "Histogram, log bins",
    summary: "Histogram with logarithmically spaced bins",
    plot: "logHistogram",
    hasIndex: false,
    params: [
      channel("click_channel", "Click channel", 1),
      channel("start_channel", "Start channel", 0),
      { name: "exp_start", label: "From 10^x s", kind: "exponent", default: -10, min: -12, max: 3, help: "-9 is 1 ns" },
      { name: "exp_stop", label: "To 10^x s", kind: "exponent", default: -6, min: -12, max: 3, help: "-6 is 1 µs" },
      { name: "n_bins_per_decade", label: "Bins per decade", kind: "count", default: 100, min: 1, max: 100000 },
    ],
  },
  {
    pyClassName: "Histogram2D",
    xTitle: "t(stop) − t(start)",
    label: "2-D histogram",
    summary: "Two-dimensional histogram of two stop channels against one start",
    plot: "heatmap",
    hasIndex: false,
    params: [
      channel("start_channel", "Start channel", 0),
      channel("stop_channel_1", "Stop channel 1", 1),
      channel("stop_channel_2", "Stop channel 2", 2),
      binwidth(1000, "ps", "binwidth_1", "Bin width 1"),
      binwidth(1000, "ps", "binwidth_2", "Bin width 2"),
      nBins(100, "n_bins_1", "Bins 1"),
      nBins(100, "n_bins_2", "Bins 2"),
    ],
  },
];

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
export function initSettingsFor(spec: ClassSpec, values: Record<string, unknown>, units: Record<string, TimeUnit>, ctx: ChannelContext): InitSetting[] {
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
