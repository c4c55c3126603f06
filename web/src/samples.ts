// The notes that come with the sample files, and the measurement each one
// suggests: made in one click, with the view that shows the sample's point.
import { createMeasurement, updateMeasurement } from "./actions";
import { type ChannelContext, classSpec, defaultValue } from "./catalogue";
import { type DeviceDetails, measurements, type MeasurementInfo } from "./model";
import type { Json } from "./rpc";
import type { SampleFile, SuggestedMeasurement } from "./replay";

/** One line for a card or a menu: "Correlation of 1 and 2, 10 ps bins × 400". */
export function describeSuggestion(s: SuggestedMeasurement): string {
  const v = s.settings;
  const bins =
    typeof v.binwidth === "number" && typeof v.n_bins === "number" ? `, ${v.binwidth} ps bins × ${v.n_bins}` : "";
  const view = s.view.logY ? ", log Y" : s.view.normalized ? ", normalised" : "";
  if (s.class === "Correlation") return `Correlation of ${v.channel_1} and ${v.channel_2}${bins}${view}`;
  if (s.class === "Histogram") return `Histogram of ${v.click_channel} started by ${v.start_channel}${bins}${view}`;
  if (Array.isArray(v.channels)) return `${s.class} of ${v.channels.join(", ")}${view}`;
  return `${s.class}${view}`;
}

/** The suggested measurement's constructor values over the class's defaults; null for a class the page lacks. */
export function suggestedValues(s: SuggestedMeasurement, ctx: ChannelContext): Record<string, unknown> | null {
  const spec = classSpec(s.class);
  if (!spec) return null;
  return Object.fromEntries(
    spec.params.map((p) => [p.name, p.name in s.settings ? s.settings[p.name] : defaultValue(p, ctx)]),
  );
}

/** Creates the sample's measurement on the device and turns on its view; the new id, or null when refused (already told). */
export async function addSuggestedMeasurement(device: DeviceDetails, sample: SampleFile): Promise<string | null> {
  const s = sample.measurement;
  const spec = s && classSpec(s.class);
  if (!s || !spec) return null;
  const ctx: ChannelContext = { rising: device.rising, falling: device.falling, unused: device.unused };
  const values = suggestedValues(s, ctx);
  if (!values) return null;
  const id = await createMeasurement(device.id, spec, values, {}, ctx, sample.title ?? "");
  if (!id) return null;
  const entry: Record<string, Json> = {};
  if (s.view.logY) entry.hasLogYAxis = true;
  if (s.view.normalized) entry.ifDataNormalized = true;
  const made = measurements.get().find((m: MeasurementInfo) => m.id === id && m.deviceId === device.id);
  if (made && Object.keys(entry).length > 0) await updateMeasurement(made, { entry });
  return id;
}
