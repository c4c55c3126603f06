// CSV export of a measurement's current data. The header (lines starting
// with "#") names the device, the class, every init and extra setting with
// its unit, and the time of export; then one column per series.
import { rowOf } from "./binary";
import type { ClassSpec } from "./catalogue";
import { type DeviceDetails, entryValue, type MeasurementInfo, measurementName, scan } from "./model";
import type { RawData } from "./plots/render";

function csvCell(value: unknown): string {
  const text = typeof value === "string" ? value : (JSON.stringify(value) ?? "");
  return /[",\n#]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

function headerLine(key: string, value: unknown, unit?: string): string {
  return `# ${key}: ${typeof value === "string" ? value.replace(/\n/g, " ") : JSON.stringify(value)}${unit ? ` ${unit}` : ""}`;
}

export function csvText(
  m: MeasurementInfo,
  device: DeviceDetails,
  spec: ClassSpec,
  values: Record<string, unknown>,
  raw: RawData,
  index: Float64Array | null,
  index2: Float64Array | null,
  now = new Date(),
): string {
  const record = scan.get().find((r) => r.id === device.id);
  const configuration = record && record.active === 1 ? record.cnConfiguration : device.configuration;
  const lines = [
    headerLine("device serial", device.id),
    headerLine("device model", device.model || (record?.model ?? "")),
    headerLine("firmware", configuration?.["firmware version"] ?? (device.isVirtual ? "virtual device" : "unknown")),
    headerLine("device name", device.name),
    headerLine("measurement", measurementName(m)),
    headerLine("class", spec.pyClassName),
    headerLine("measurement id", m.id),
  ];
  for (const p of spec.params)
    lines.push(
      headerLine(
        `init ${p.name}`,
        values[p.name],
        p.kind === "time" ? "ps" : p.kind === "exponent" ? "(log10 s)" : undefined,
      ),
    );
  for (const s of m.entrySettings) lines.push(headerLine(`extra ${s.pyVarName}`, s.value));
  lines.push(headerLine("exported", now.toISOString()));

  if (spec.plot === "scope") {
    const rows = scopeRows(raw.json, values);
    if (rows) {
      lines.push(
        headerLine(
          "columns",
          "trace (1 for the first channel listed); channel; time_ps after the trigger in ps; level from that time on",
        ),
      );
      lines.push("trace,channel,time_ps,level", ...rows);
      return lines.join("\n") + "\n";
    }
  }
  const data = raw.numeric;
  if (spec.plot === "scope" || !data) {
    lines.push("data");
    lines.push(csvCell(raw.json));
    return lines.join("\n") + "\n";
  }
  if (spec.plot === "rates") {
    const channels = Array.isArray(values.channels) ? values.channels : [];
    lines.push("channel,counts_per_second");
    data.data.forEach((rate, i) => lines.push(`${channels[i] ?? i},${rate}`));
    return lines.join("\n") + "\n";
  }
  if (spec.plot === "heatmap") {
    lines.push(
      ["index_1 \\ index_2", ...Array.from(index2 ?? rowOf(data, 0).map((_, i) => i), String)].map(csvCell).join(","),
    );
    for (let r = 0; r < data.rows; r++) lines.push([index?.[r] ?? r, ...rowOf(data, r)].join(","));
    return lines.join("\n") + "\n";
  }
  const rows = data.nested ? data.rows : 1;
  const xName =
    index && index.length >= data.columns ? (spec.plot === "logHistogram" ? "bin_lower_edge" : "index_ps") : "index";
  const series = seriesNames(spec, values, device, rows, entryValue(m, "ifDataNormalized"));
  lines.push(
    headerLine(
      "columns",
      `${xName}${xName.endsWith("_ps") || xName === "bin_lower_edge" ? " in ps" : ""}; ${series.join(", ")} ${seriesUnit(series)}`,
    ),
  );
  lines.push([xName, ...series].map(csvCell).join(","));
  for (let i = 0; i < data.columns; i++) {
    const cells: (number | string)[] = [index && index.length >= data.columns ? index[i] : i];
    for (let r = 0; r < rows; r++) cells.push(data.data[r * data.columns + i]);
    lines.push(cells.join(","));
  }
  return lines.join("\n") + "\n";
}

/** A scope's (time, level) steps, one row per step of each trace; null when the reply has not that form. */
function scopeRows(json: unknown, values: Record<string, unknown>): string[] | null {
  if (!Array.isArray(json)) return null;
  const channels = Array.isArray(values.channels) ? values.channels : [];
  const rows: string[] = [];
  for (let k = 0; k < json.length; k++) {
    const pair = json[k];
    if (!Array.isArray(pair) || pair.length !== 2 || !Array.isArray(pair[0]) || !Array.isArray(pair[1])) return null;
    const [times, levels] = pair as [unknown[], unknown[]];
    for (let i = 0; i < times.length; i++) rows.push(`${k + 1},${channels[k] ?? ""},${times[i]},${levels[i] ?? ""}`);
  }
  return rows;
}

/** One named column per series: the channel (with the name the user gave it), g2 and its error, or each histogram. */
function seriesNames(
  spec: ClassSpec,
  values: Record<string, unknown>,
  device: DeviceDetails,
  rows: number,
  normalization: unknown,
): string[] {
  if (spec.pyClassName === "Correlation" && rows === 2) return ["g2", "g2_error"];
  // The server hands a log-bin histogram's data over in the normalisation chosen.
  if (spec.plot === "logHistogram" && rows === 1 && (normalization === "g2" || normalization === "ps"))
    return [normalization === "g2" ? "g2" : "counts_per_ps"];
  const channels = Array.isArray(values.channels) ? (values.channels as number[]) : null;
  return Array.from({ length: rows }, (_, r) => {
    if (rows === 1) return "counts";
    if (channels && channels[r] !== undefined) {
      const given = device.channels.find((c) => c.channelNumber === channels[r])?.name?.trim();
      const named = given && given !== String(channels[r]) ? given : "";
      return `ch${channels[r]}${named ? `_${named.replace(/[^\w.-]+/g, "_")}` : ""}_counts`;
    }
    return `histogram_${r + 1}_counts`;
  });
}

function seriesUnit(series: string[]): string {
  if (series[0] === "g2") return "(g2 normalised to 1 for uncorrelated clicks)";
  if (series[0] === "counts_per_ps") return "(counts per ps of each bin's width)";
  return "(counts per bin)";
}

export function downloadText(text: string, fileName: string, type: string) {
  downloadBlob(new Blob([text], { type }), fileName);
}

export function downloadBlob(blob: Blob, fileName: string) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = fileName;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export function stamp(now = new Date()): string {
  return now.toISOString().replace(/[:]/g, "-").replace(/\..*/, "");
}
